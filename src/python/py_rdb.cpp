// include_from_rdb(xml, paths), exclude_from_rdb(xml, paths), filter_rdb(xml, predicate)
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "python/binder.hpp"
#include "python/functions.hpp"
#include "rdb/filter.hpp"

namespace kavro::python {

const char include_from_rdb_doc[] =
    "include_from_rdb(xml, paths)\n--\n\n"
    "Return a new lyrdb XML text with only those item blocks whose category path matches one of\n"
    "`paths`.\n\n"
    "Matching uses dot-boundary prefix semantics: a query q matches a path p when p equals q or p\n"
    "starts with q followed by a dot, so \"LVS.net\" matches both \"LVS.net.missing_in_layout\" and\n"
    "\"LVS.net.missing_in_schematic\" but not \"LVS.network\".\n\n"
    "Args:\n"
    "    xml: The source lyrdb XML text.\n"
    "    paths: Category paths to keep (an empty list drops every item).\n\n"
    "Returns:\n"
    "    The filtered lyrdb XML text.\n";

const char exclude_from_rdb_doc[] =
    "exclude_from_rdb(xml, paths)\n--\n\n"
    "Return a new lyrdb XML text with the item blocks whose category path matches one of `paths`\n"
    "removed.\n\n"
    "Matching is the same as for include_from_rdb: a query q matches a path p when p equals q or p\n"
    "starts with q followed by a dot.\n\n"
    "Args:\n"
    "    xml: The source lyrdb XML text.\n"
    "    paths: Category paths to drop (an empty list keeps every item).\n\n"
    "Returns:\n"
    "    The filtered lyrdb XML text.\n";

const char filter_rdb_doc[] =
    "filter_rdb(xml, predicate)\n--\n\n"
    "Return a new lyrdb XML text keeping only the item blocks for which `predicate`, called with the\n"
    "item's category path, returns a truthy value. Errors raised by the predicate propagate to the\n"
    "caller.\n\n"
    "Args:\n"
    "    xml: The source lyrdb XML text.\n"
    "    predicate: A callable that takes the item's category path (a str) and returns a bool-like\n"
    "        value (a bool or a numpy boolean scalar).\n\n"
    "Returns:\n"
    "    The filtered lyrdb XML text.\n";

namespace {

// The filtered text as a new str, assembled straight from the kept pieces of the source: an ASCII
// source (every lyrdb document kavro writes for ASCII names) is copied once, without a UTF-8 round
// trip; a text that comes back whole is the source itself.
PyObject* assemble(PyObject* source, std::string_view text, const std::vector<rdb::Span>& spans) {
  std::size_t size = 0;
  for (const rdb::Span& span : spans) size += span.length;
  if (size == text.size()) {
    Py_INCREF(source);
    return source;
  }
  if (PyUnicode_IS_ASCII(source)) {
    PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
    if (!out) return nullptr;
    char* data = static_cast<char*>(PyUnicode_DATA(out));
    for (const rdb::Span& span : spans) {
      std::memcpy(data, text.data() + span.offset, span.length);
      data += span.length;
    }
    return out;
  }
  std::string joined;
  joined.reserve(size);
  for (const rdb::Span& span : spans) joined.append(text.substr(span.offset, span.length));
  return to_python_str(joined);
}

PyObject* filter_by_paths(const char* function, bool keep_matches, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  static constexpr const char* params[] = {"xml", "paths"};
  PyObject* bound[2];
  if (!bind_arguments({function, params, 2}, args, nargs, kwnames, bound)) return nullptr;
  const auto xml = to_text_view(bound[0], "xml");
  if (!xml) return nullptr;
  const auto paths = to_text_list(bound[1], "paths");
  if (!paths) return nullptr;
  const auto spans = without_gil([&] {
    return rdb::kept_spans(*xml, [&](std::string_view path) {
      bool matched = false;
      for (const std::string& query : *paths) {
        if (rdb::path_matches(path, query)) {
          matched = true;
          break;
        }
      }
      return matched == keep_matches ? rdb::Decision::keep : rdb::Decision::drop;
    });
  });
  return assemble(bound[0], *xml, *spans);  // path decisions never stop
}

// The type's own name ("int", "bool_"), as Python's messages show it.
std::string short_type_name(PyTypeObject* type) {
  std::string name = type->tp_name;
  if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(0, dot + 1);
  }
  return name;
}

// numpy.bool_ (numpy 1) or numpy.bool (numpy 2), recognised without importing numpy.
bool is_numpy_bool_type(PyTypeObject* type) {
  const std::string name = short_type_name(type);
  if (name != "bool_" && name != "bool") return false;
  PyObject* module = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__");
  if (!module) {
    PyErr_Clear();
    return false;
  }
  const bool numpy = PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "numpy") == 0;
  Py_DECREF(module);
  return numpy;
}

// The predicate's answer as keep (1) or drop (0); -1 with a TypeError set for anything that is
// not a bool or numpy's boolean scalar (truthy ints and lists included).
int read_answer(PyObject* answer) {
  if (PyBool_Check(answer)) return answer == Py_True ? 1 : 0;
  PyTypeObject* type = Py_TYPE(answer);
  if (is_numpy_bool_type(type)) {
    if (!type->tp_as_number || !type->tp_as_number->nb_bool) {
      PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion",
                   short_type_name(type).c_str());
      return -1;
    }
    return PyObject_IsTrue(answer);
  }
  if (answer == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'None' is not an instance of 'bool'");
  } else {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'bool'", short_type_name(type).c_str());
  }
  return -1;
}

}  // namespace

PyObject* include_from_rdb(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return filter_by_paths("include_from_rdb", true, args, nargs, kwnames);
}

PyObject* exclude_from_rdb(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return filter_by_paths("exclude_from_rdb", false, args, nargs, kwnames);
}

PyObject* filter_rdb(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* params[] = {"xml", "predicate"};
  PyObject* bound[2];
  if (!bind_arguments({"filter_rdb", params, 2}, args, nargs, kwnames, bound)) return nullptr;
  const auto xml = to_text_view(bound[0], "xml");
  if (!xml) return nullptr;
  PyObject* predicate = bound[1];
  // The first exception (the predicate's own, or a TypeError for its answer) stays set and ends the
  // scan: no further calls, and the text is discarded.
  const auto spans = rdb::kept_spans(*xml, [predicate](std::string_view path) {
    PyObject* argument = PyUnicode_FromStringAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (!argument) return rdb::Decision::stop;
    PyObject* answer = PyObject_CallOneArg(predicate, argument);
    Py_DECREF(argument);
    if (!answer) return rdb::Decision::stop;
    const int keep = read_answer(answer);
    Py_DECREF(answer);
    if (keep < 0) return rdb::Decision::stop;
    return keep ? rdb::Decision::keep : rdb::Decision::drop;
  });
  if (!spans) return nullptr;
  return assemble(bound[0], *xml, *spans);
}

}  // namespace kavro::python
