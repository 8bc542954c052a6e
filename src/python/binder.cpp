/*
 * Turns Python vectorcall arguments into C++ values and reports failures as Python exceptions
 * worded like the interpreter's. bind_arguments places each positional or keyword object in the
 * slot of its parameter, then the to_* converters check the bound objects one by one. Each
 * converter returns nullopt or false with an exception set. The error classes are created once by
 * add_error_classes, and the raise_* helpers use them, always returning nullptr so a C entry point
 * can return their result directly. GilReleased lets the interpreter run other threads for a
 * scope, taking the lock back only briefly to check for signals.
 */
#include "python/binder.hpp"

#include <cmath>

#include <cstring>
#include <iterator>

#include "serde/utf8.hpp"

namespace kavro::python {
namespace {

std::string quoted_list(const std::vector<const char*>& names) {
  // 'a', 'b' and 'c' -- the interpreter's wording for missing arguments.
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names give "'a' and 'b'", three give "'a', 'b', and 'c'", and one gives just "'a'".
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

}  // namespace

const char* type_name(PyObject* value) { return Py_TYPE(value)->tp_name; }

void set_argument_error(const char* name, const std::string& message) {
  PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, message.c_str());
}

// bound needs at least one slot per parameter, and the required parameters must come first in
// sig.params. On failure an exception is set and bound may be partly filled.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> bound) {
  const std::size_t nparams = sig.params.size();
  // Clearing matters because a null slot is what later marks a parameter as unbound, both for the
  // duplicate check and for the missing check.
  for (auto& slot : bound) slot = nullptr;
  const std::size_t npositional = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
  if (npositional > nparams) {
    // With 1 required of 3 parameters and 4 given, the message reads "f() takes from 1 to 3
    // positional arguments but 4 were given".
    std::string takes = sig.required == nparams
                            ? std::to_string(nparams)
                            : "from " + std::to_string(sig.required) + " to " + std::to_string(nparams);
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zu %s given", sig.function,
                 takes.c_str(), nparams == 1 ? "" : "s", npositional, npositional == 1 ? "was" : "were");
    return false;
  }
  for (std::size_t i = 0; i < npositional; ++i) bound[i] = args[i];

  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    const char* key_text = PyUnicode_AsUTF8(key);
    // PyUnicode_AsUTF8 has already set the exception, so it is passed on unchanged.
    if (!key_text) return false;
    std::size_t index = nparams;
    for (std::size_t i = 0; i < nparams; ++i) {
      // Keyword names match parameter names exactly, byte for byte.
      if (std::strcmp(sig.params[i], key_text) == 0) {
        index = i;
        break;
      }
    }
    if (index == nparams) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", sig.function, key_text);
      return false;
    }
    // The slot may have been filled by a positional argument or by an earlier keyword.
    if (bound[index]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function, key_text);
      return false;
    }
    // Keyword values follow the positional ones in args, in the order of kwnames.
    bound[index] = args[npositional + k];
  }

  std::vector<const char*> missing;
  // Only the first sig.required slots are checked; optional ones stay null for the caller to
  // default.
  for (std::size_t i = 0; i < sig.required; ++i)
    if (!bound[i]) missing.push_back(sig.params[i]);
  if (!missing.empty()) {
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", sig.function,
                 missing.size(), missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
    return false;
  }
  return true;
}

std::optional<std::string_view> to_text_view(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) {
    set_argument_error(name, std::string("expected str, not ") + type_name(value));
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  // The view points into the buffer that the str object keeps, so it stays valid only while value
  // is alive.
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (!data) {
    // The encoding error is dropped so that the argument TypeError is the only exception reported.
    PyErr_Clear();
    set_argument_error(name, "str is not valid UTF-8 (it holds a lone surrogate)");
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<std::string> to_text(PyObject* value, const char* name) {
  auto view = to_text_view(value, name);
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::optional<std::int64_t> to_int64(PyObject* value, const char* name) {
  if (!PyLong_Check(value)) {
    set_argument_error(name, std::string("expected int, not ") + type_name(value));
    return std::nullopt;
  }
  int overflow = 0;
  long long result = PyLong_AsLongLongAndOverflow(value, &overflow);
  // A nonzero overflow flag means the value lies outside the long long range. A result of -1
  // together with a pending error covers every other failure.
  if (overflow != 0) {
    set_argument_error(name, "int is out of the signed 64-bit range");
    return std::nullopt;
  }
  if (result == -1 && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::int64_t>(result);
}

namespace {

// A distance or a count: an int (TypeError otherwise) that is not negative (ArgumentError).
std::optional<std::int64_t> to_non_negative(PyObject* value, const char* name) {
  auto number = to_int64(value, name);
  // A type failure from to_int64 passes through as it is, with its exception already set.
  if (number && *number < 0) {
    raise_argument_error(std::string(name) + " must not be negative, got " + std::to_string(*number));
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::optional<std::int64_t> to_tolerance(PyObject* value) { return to_non_negative(value, "tolerance_nm"); }

bool to_max_instances(PyObject* value, std::optional<std::uint64_t>& out) {
  out.reset();
  // Both a missing argument and None mean no limit, leaving out empty.
  if (!value || value == Py_None) return true;
  auto number = to_non_negative(value, "max_instances");
  if (!number) return false;
  out = static_cast<std::uint64_t>(*number);
  return true;
}

bool to_settings_tolerance(PyObject* value, std::optional<double>& out) {
  out.reset();
  if (!value || value == Py_None) return true;
  constexpr const char* kName = "settings_tolerance";
  // bool is tested first because bool is a subclass of int and would otherwise pass PyLong_Check.
  if (PyBool_Check(value) || !(PyLong_Check(value) || PyFloat_Check(value))) {
    set_argument_error(kName, std::string("expected float, not ") + type_name(value));
    return false;
  }
  const double number = PyFloat_AsDouble(value);  // an int too large for a double: OverflowError
  if (number == -1.0 && PyErr_Occurred()) return false;
  // NaN, infinities and negative values are rejected; for example, -0.5 yields "settings_tolerance
  // must be a finite number that is not negative, got -0.5".
  if (!std::isfinite(number) || number < 0) {
    PyObject* shown = PyObject_Repr(value);
    const char* text = shown ? PyUnicode_AsUTF8(shown) : nullptr;
    const std::string repr = text ? text : "?";
    Py_XDECREF(shown);
    // Clears any error left by repr, so the ArgumentError is the only exception pending.
    PyErr_Clear();
    raise_argument_error(std::string(kName) + " must be a finite number that is not negative, got " + repr);
    return false;
  }
  out = number;
  return true;
}

std::optional<bool> to_bool(PyObject* value, const char* name) {
  if (!PyBool_Check(value)) {
    set_argument_error(name, std::string("expected bool, not ") + type_name(value));
    return std::nullopt;
  }
  // Comparing by identity is enough, since True and False are singletons.
  return value == Py_True;
}

std::optional<std::string> to_text_or(PyObject* value, const char* name, std::string_view fallback) {
  // Only a missing argument takes the fallback; None goes on to to_text and fails as not a str.
  if (!value) return std::string(fallback);
  return to_text(value, name);
}

std::optional<bool> to_bool_or(PyObject* value, const char* name, bool fallback) {
  if (!value) return fallback;
  return to_bool(value, name);
}

std::optional<std::vector<std::string>> to_text_list(PyObject* value, const char* name) {
  return to_vector<std::string>(value, name, "a sequence of str", [name](PyObject* item, std::size_t i) {
    if (!PyUnicode_Check(item)) {
      // The message names the item's index, e.g. "item 2: expected str, not int".
      set_argument_error(name, "item " + std::to_string(i) + ": expected str, not " + type_name(item));
      return std::optional<std::string>();
    }
    return to_text(item, name);
  });
}

std::optional<std::string> to_path_unprefixed(PyObject* value) {
  // __fspath__ is looked up on the type, not on the instance.
  if (!PyUnicode_Check(value) && !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__fspath__")) {
    PyErr_Format(PyExc_TypeError, "expected str or os.PathLike object, not %s", type_name(value));
    return std::nullopt;
  }
  PyObject* fspath = PyOS_FSPath(value);
  if (!fspath) return std::nullopt;
  // A PathLike that returns bytes is rejected here.
  if (!PyUnicode_Check(fspath)) {
    PyErr_Format(PyExc_TypeError, "expected os.PathLike object returning str, not %s", type_name(fspath));
    Py_DECREF(fspath);
    return std::nullopt;
  }
  // The file-system encoding with surrogateescape: undecodable bytes come back as they were.
  PyObject* encoded = PyUnicode_EncodeFSDefault(fspath);
  Py_DECREF(fspath);
  if (!encoded) return std::nullopt;
  // The bytes are copied into out before the bytes object is released.
  std::string out(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
  Py_DECREF(encoded);
  return out;
}

std::optional<std::string> to_path(PyObject* value, const char* name) {
  auto path = to_path_unprefixed(value);
  // Only TypeErrors are reworded with the argument name, e.g. "argument 'path': expected str or
  // os.PathLike object, not int"; other errors, such as ones raised inside __fspath__, pass
  // through unchanged.
  if (!path && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyObject *type, *exc, *tb;
    PyErr_Fetch(&type, &exc, &tb);
    // Normalizing turns exc into an exception instance, so str() on it gives the message text.
    PyErr_NormalizeException(&type, &exc, &tb);
    PyObject* text = exc ? PyObject_Str(exc) : nullptr;
    const char* message = text ? PyUnicode_AsUTF8(text) : nullptr;
    std::string copy = message ? message : "invalid path";
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(exc);
    Py_XDECREF(tb);
    PyErr_Clear();
    set_argument_error(name, copy);
  }
  return path;
}

bool check_path(const std::string& path) {
  // The NUL check comes first, since a C string would end at that byte.
  if (path.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return false;
  }
  // Bytes kept by surrogateescape can form invalid UTF-8, which is refused here.
  if (serde::is_valid_utf8(path)) return true;
  PyErr_SetString(PyExc_ValueError, "path contains invalid UTF-8");
  return false;
}

namespace {

// Through a str object, so a message holding a NUL byte or stray bytes still arrives whole.
PyObject* raise_as(PyObject* type, const std::string& message) {
  PyObject* text = to_python_str(message);
  // If the str cannot be made, its own exception stays set; the result is nullptr either way.
  if (!text) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

// The classes by kind, the base last. Created once per process: every module object (there is one
// unless subinterpreters import it) shares them, so `except kavro.GdsError` catches what any raises.
struct ErrorClass {
  const char* name;
  const char* doc;
  PyObject* type = nullptr;
};
// The order must match the indices in class_of, with the base entry kept last at kBaseClass.
ErrorClass error_classes[] = {
    {"GdsError", "A layout that cannot be read or extracted (not a GDSII stream, no top cell, too many instances)."},
    {"SchematicError", "A schematic that cannot be read, loaded or flattened."},
    {"ReportError", "A report or netlist that cannot be written."},
    {"ArgumentError", "An argument value the function does not take (an unknown format name, a negative limit)."},
    {"KavroError", "Base class of kavro's errors; a ValueError."},
};
constexpr std::size_t kBaseClass = std::size(error_classes) - 1;

PyObject* class_of(ErrorKind kind) {
  PyObject* type = nullptr;
  switch (kind) {
    case ErrorKind::Gds: type = error_classes[0].type; break;
    case ErrorKind::Schematic: type = error_classes[1].type; break;
    case ErrorKind::Report: type = error_classes[2].type; break;
    case ErrorKind::Argument: type = error_classes[3].type; break;
  }
  // Before add_error_classes has run, every kind falls back to ValueError.
  return type ? type : PyExc_ValueError;
}

}  // namespace

PyObject* raise_value_error(const std::string& message) { return raise_as(PyExc_ValueError, message); }

PyObject* raise_kavro_error(const KavroError& error) { return raise_as(class_of(kind_of(error)), display(error)); }

PyObject* raise_argument_error(const std::string& message) { return raise_as(class_of(ErrorKind::Argument), message); }

int add_error_classes(PyObject* module) {
  ErrorClass& base = error_classes[kBaseClass];
  // The base is created first so the others can derive from it; the loop then reaches it with a
  // type already set and only adds it to the module.
  if (!base.type) {
    base.type = PyErr_NewExceptionWithDoc("kavro.KavroError", base.doc, PyExc_ValueError, nullptr);
    if (!base.type) return -1;
  }
  for (ErrorClass& kind : error_classes) {
    if (!kind.type) {
      const std::string qualified = std::string("kavro.") + kind.name;
      kind.type = PyErr_NewExceptionWithDoc(qualified.c_str(), kind.doc, base.type, nullptr);
      // A failure partway leaves the classes made so far in place and returns -1 with the
      // exception set.
      if (!kind.type) return -1;
    }
    // AddObjectRef adds a new reference, so the static table keeps its own.
    if (PyModule_AddObjectRef(module, kind.name, kind.type) < 0) return -1;
  }
  return 0;
}

// Saves the thread state when releasing the lock; the destructor restores the lock from that saved
// state.
GilReleased::GilReleased() : thread_state_(PyEval_SaveThread()), interrupts_(&GilReleased::signalled, this) {}

GilReleased::~GilReleased() { PyEval_RestoreThread(thread_state_); }

bool GilReleased::signalled(void* self) {
  auto* released = static_cast<GilReleased*>(self);
  // PyErr_CheckSignals needs the lock, so it is taken back for the check and released again. The
  // new thread state is stored for the destructor to use.
  PyEval_RestoreThread(released->thread_state_);
  // Runs the Python-level handlers; Ctrl-C leaves KeyboardInterrupt set, which the guard keeps.
  const bool stop = PyErr_CheckSignals() != 0;
  released->thread_state_ = PyEval_SaveThread();
  return stop;
}

PyObject* to_python_str(const std::string& text) {
  // "replace" swaps invalid bytes for replacement characters, and passing the length keeps
  // embedded NUL bytes, so no message fails to decode.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace kavro::python
