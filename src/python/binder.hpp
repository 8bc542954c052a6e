#pragma once
// Argument binding and conversion for METH_FASTCALL | METH_KEYWORDS functions, with the interpreter's
// binding messages and "argument '{}': {}" conversion messages.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/interrupt.hpp"
#include "base/instance_limit.hpp"

namespace kavro::python {

struct Signature {
  const char* function;                 // e.g. "extract_ports"
  std::span<const char* const> params;  // positional order
  std::size_t required;                 // the first `required` params must be given
};

// Fills `bound` (one slot per parameter, borrowed references, nullptr when not given).
// Returns false with a TypeError set on a binding error.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> bound);

// The type's name as the interpreter shows it ("int", "NoneType").
const char* type_name(PyObject* value);
// TypeError "argument '<name>': <message>".
void set_argument_error(const char* name, const std::string& message);

// Conversions: each returns nullopt with TypeError "argument '<name>': ..." set on failure.
std::optional<std::string> to_text(PyObject* value, const char* name);
// The str's UTF-8 text without a copy: valid while `value` lives (arguments live for the call).
std::optional<std::string_view> to_text_view(PyObject* value, const char* name);
std::optional<std::int64_t> to_int64(PyObject* value, const char* name);
std::optional<bool> to_bool(PyObject* value, const char* name);
// tolerance_nm: an int (TypeError otherwise) that is not negative (ValueError: a negative distance
// would mean that nothing connects).
std::optional<std::int64_t> to_tolerance(PyObject* value);
// max_instances: not given or None leaves `out` empty (the configuration's or the default); else an
// int that is not negative. False with the exception set.
bool to_max_instances(PyObject* value, std::optional<std::uint64_t>& out);
// settings_tolerance: not given or None leaves `out` empty; else an int or float (bool is neither:
// TypeError) that is finite and not negative (ArgumentError). False with the exception set.
bool to_settings_tolerance(PyObject* value, std::optional<double>& out);

// A non-string sequence (`expected` names what the parameter takes, "a sequence of str"), each item
// converted by `convert(item, index)`, which returns nullopt with its exception set.
template <class T, class Convert>
std::optional<std::vector<T>> to_vector(PyObject* value, const char* name, std::string_view expected,
                                        Convert convert) {
  if (PyUnicode_Check(value)) {
    set_argument_error(name, "expected " + std::string(expected) + ", not a single str");
    return std::nullopt;
  }
  if (!PySequence_Check(value)) {
    set_argument_error(name, "expected " + std::string(expected) + ", not " + type_name(value));
    return std::nullopt;
  }
  const Py_ssize_t size = PySequence_Size(value);
  if (size < 0) {
    PyErr_Clear();
    set_argument_error(name, std::string("cannot take the length of ") + type_name(value));
    return std::nullopt;
  }
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PySequence_GetItem(value, i);
    if (!item) {
      PyErr_Clear();
      set_argument_error(name, "cannot read item " + std::to_string(i) + " of the sequence");
      return std::nullopt;
    }
    std::optional<T> converted = convert(item, static_cast<std::size_t>(i));
    Py_DECREF(item);
    if (!converted) return std::nullopt;
    out.push_back(std::move(*converted));
  }
  return out;
}
// A sequence of str.
std::optional<std::vector<std::string>> to_text_list(PyObject* value, const char* name);
// Optional parameters: `fallback` when the argument was not given (`value` is nullptr).
std::optional<std::string> to_text_or(PyObject* value, const char* name, std::string_view fallback);
std::optional<bool> to_bool_or(PyObject* value, const char* name, bool fallback);
// A str or os.PathLike, encoded with the file-system encoding. The bytes may be invalid UTF-8 or
// hold a NUL; check_path reports that once all arguments are bound.
std::optional<std::string> to_path(PyObject* value, const char* name);
// Same conversion without the parameter-name prefix on its TypeError.
std::optional<std::string> to_path_unprefixed(PyObject* value);
// Sets ValueError and returns false when `path` holds a NUL byte ("embedded null byte", as Python's
// open says: the operating system would read the path only up to it, another file) or is not
// UTF-8 ("path contains invalid UTF-8").
bool check_path(const std::string& path);

// Raising. A core failure is the exception class of its kind (kavro.GdsError, kavro.SchematicError,
// ...: subclasses of kavro.KavroError, itself a ValueError) with the display text; the classes are
// made when the module starts (add_error_classes).
PyObject* raise_value_error(const std::string& message);
PyObject* raise_kavro_error(const KavroError& error);
// An argument's value the function does not take (a negative tolerance): kavro.ArgumentError.
PyObject* raise_argument_error(const std::string& message);
// Creates the exception classes and adds them to `module`; -1 with the exception set on failure.
int add_error_classes(PyObject* module);
PyObject* to_python_str(const std::string& text);

// While it lives, the interpreter lock is released (other Python threads run on) and the core's
// interrupt polls ask the interpreter whether Ctrl-C was pressed. Nothing inside may touch a
// Python object. An exception leaving the scope (Interrupted, std::bad_alloc) finds the lock held
// again: the function table's guard turns it into KeyboardInterrupt or MemoryError.
class GilReleased {
 public:
  GilReleased();
  ~GilReleased();
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  static bool signalled(void* self);
  PyThreadState* thread_state_;
  InterruptScope interrupts_;
};

// Runs `work` (core calls only) inside a GilReleased scope and returns what it returns.
template <class Work>
decltype(auto) without_gil(Work&& work) {
  GilReleased released;
  return work();
}

// The message of the MemoryError a run that exhausts memory raises.
inline constexpr const char* kOutOfMemoryMessage =
    "out of memory: the design needs more memory than this process can have (max_instances refuses "
    "oversized designs before they are built)";

}  // namespace kavro::python
