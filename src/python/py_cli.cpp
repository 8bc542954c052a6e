// cli(args)
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "python/binder.hpp"
#include "python/functions.hpp"

namespace kavro::python {

const char cli_doc[] =
    "cli(args)\n--\n\n"
    "Run the kavro command line with the given arguments.\n\n"
    "This is what the `kavro` console-script entry point calls; passing sys.argv gives the same\n"
    "behaviour as running the stand-alone command. Results and messages go to the process's standard\n"
    "output and error. The call returns None when the command succeeds; any other outcome (help,\n"
    "version, a usage error, a failed command or a failed LVS check) raises SystemExit with the exit\n"
    "status, as argparse does, so a caller may catch it and the interpreter shuts down normally.\n"
    "Ctrl-C stops a running command with KeyboardInterrupt; no output file is written then.\n\n"
    "Args:\n"
    "    args: The command-line arguments (for example sys.argv).\n";

namespace {

// A non-string sequence of str, each encoded as the file-system encoding does (os.fsencode), so that
// arguments the interpreter decoded with surrogate escapes get their original bytes back.
std::optional<std::vector<std::string>> to_argument_vector(PyObject* value) {
  return to_vector<std::string>(value, "args", "a sequence of str", [](PyObject* item, std::size_t i) {
    std::optional<std::string> argument;
    if (!PyUnicode_Check(item)) {
      set_argument_error("args", "item " + std::to_string(i) + ": expected str, not " + type_name(item));
      return argument;
    }
    PyObject* bytes = PyUnicode_EncodeFSDefault(item);
    if (!bytes) {
      PyErr_Clear();
      set_argument_error("args", "item " + std::to_string(i) + ": str cannot be encoded with the file-system encoding");
      return argument;
    }
    argument.emplace(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return argument;
  });
}

// What the script printed before the call comes first on the shared streams.
void flush_python_streams() {
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (!stream || stream == Py_None) continue;
    PyObject* result = PyObject_CallMethod(stream, "flush", nullptr);
    if (result) {
      Py_DECREF(result);
    } else {
      PyErr_Clear();
    }
  }
}

}  // namespace

PyObject* cli(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* params[] = {"args"};
  PyObject* bound[1];
  if (!bind_arguments({"cli", params, 1}, args, nargs, kwnames, bound)) return nullptr;
  auto argv = to_argument_vector(bound[0]);
  if (!argv) return nullptr;

  flush_python_streams();
  // Other threads run meanwhile; Ctrl-C stops the command with KeyboardInterrupt before any output.
  const std::optional<int> status = without_gil([&] { return kavro::cli::run(*argv); });
  if (!status) Py_RETURN_NONE;
  // Help, version, usage errors and failures end the program as the stand-alone command would, but
  // through SystemExit: the caller's finally blocks and exit handlers still run.
  PyObject* code = PyLong_FromLong(*status);
  if (!code) return nullptr;
  PyErr_SetObject(PyExc_SystemExit, code);
  Py_DECREF(code);
  return nullptr;
}

}  // namespace kavro::python
