// load_schematics(paths, max_instances=None)
#include <vector>

#include "core/api/netlist_ops.hpp"
#include "python/binder.hpp"
#include "python/functions.hpp"

namespace kavro::python {

const char load_schematics_doc[] =
    "load_schematics(paths, max_instances=None)\n--\n\n"
    "Load one or more schematic files (.pic.yml) and return the merged Plexmold netlist as a JSON\n"
    "string.\n\n"
    "Each entry can be a plain path or \"name:path\" to override the component name used for flat\n"
    "netlists.\n\n"
    "Args:\n"
    "    paths: List of paths or \"name:path\" strings.\n"
    "    max_instances: Most instances a schematic's arrays may expand to\n"
    "        (default None: 10000000); a larger one is a ValueError.\n\n"
    "Returns:\n"
    "    JSON string of the recursive plexmold netlist.\n";

namespace {

// One item of `paths`: a str is "path" or "name:path"; a path-like object is a path, never split.
// Both are encoded with the file-system encoding, so a str carrying undecodable bytes (as os.listdir
// gives them) is reported as an invalid path rather than as a bad str.
bool append_entry(PyObject* item, std::vector<SchematicEntry>& entries) {
  auto path = to_path_unprefixed(item);
  if (!path || !check_path(*path)) return false;
  if (PyUnicode_Check(item)) {
    entries.push_back(parse_named_path(*path));
  } else {
    entries.push_back(SchematicEntry{std::nullopt, std::filesystem::path(std::move(*path))});
  }
  return true;
}

}  // namespace

PyObject* load_schematics(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* params[] = {"paths", "max_instances"};
  PyObject* bound[2];
  if (!bind_arguments({"load_schematics", params, 1}, args, nargs, kwnames, bound)) return nullptr;
  PyObject* paths = bound[0];
  if (PyUnicode_Check(paths)) {
    PyErr_SetString(PyExc_TypeError, "argument 'paths': expected a sequence of paths, not a single str");
    return nullptr;
  }
  if (!PySequence_Check(paths)) {
    PyErr_Format(PyExc_TypeError, "argument 'paths': expected a sequence of paths, not %s", Py_TYPE(paths)->tp_name);
    return nullptr;
  }
  const Py_ssize_t size = PySequence_Size(paths);
  if (size < 0) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "argument 'paths': cannot take the length of %s", Py_TYPE(paths)->tp_name);
    return nullptr;
  }
  std::vector<SchematicEntry> entries;
  entries.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PySequence_GetItem(paths, i);
    if (!item) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "argument 'paths': cannot read item %zd of the sequence", i);
      return nullptr;
    }
    const bool ok = append_entry(item, entries);
    Py_DECREF(item);
    if (!ok) return nullptr;
  }
  std::optional<std::uint64_t> max_instances;
  if (!to_max_instances(bound[1], max_instances)) return nullptr;
  auto text = without_gil(
      [&] { return load_schematics_json_text(entries, max_instances.value_or(kDefaultMaxInstances)); });
  if (!text) return raise_value_error(text.error());
  return to_python_str(*text);
}

}  // namespace kavro::python
