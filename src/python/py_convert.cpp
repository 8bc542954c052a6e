// convert(netlist_json, format="json", max_instances=None)
#include "core/api/commands.hpp"
#include "python/binder.hpp"
#include "python/functions.hpp"

namespace kavro::python {

// The part before "--" and a blank line is the signature the interpreter exposes for
// introspection; the rest becomes __doc__.
const char convert_doc[] =
    "convert(netlist_json, format=\"json\", max_instances=None)\n--\n\n"
    "Convert a Plexmold netlist to the kavro-netlist format.\n\n"
    "Args:\n"
    "    netlist_json: JSON string of the netlist (flat or recursive plexmold format).\n"
    "    format: Output format, either \"yaml\" or \"json\" (default).\n"
    "    max_instances: Most instances the netlist's arrays and hierarchy may expand to\n"
    "        (default None: 10000000); a larger one is a ValueError.\n\n"
    "Returns:\n"
    "    The converted netlist as a string in the specified format.\n";

PyObject* convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* params[] = {"netlist_json", "format", "max_instances"};
  PyObject* bound[3];
  // Only netlist_json is required. format and max_instances leave their slots nullptr when absent,
  // and the converters below turn that into "json" and an empty limit.
  if (!bind_arguments({"convert", params, 1}, args, nargs, kwnames, bound)) return nullptr;
  auto netlist_json = to_text_view(bound[0], "netlist_json");
  if (!netlist_json) return nullptr;
  auto format = to_text_or(bound[1], "format", "json");
  if (!format) return nullptr;
  std::optional<std::uint64_t> max_instances;
  if (!to_max_instances(bound[2], max_instances)) return nullptr;
  // The core sees only C++ values while the lock is released; the JSON view stays valid because
  // the argument str outlives this call.
  auto text = without_gil([&] {
    return converted_netlist_text(SchematicJson{*netlist_json}, max_instances.value_or(kDefaultMaxInstances),
                                  parse_output_format(*format));
  });
  if (!text) return raise_kavro_error(text.error());
  return to_python_str(*text);
}

}  // namespace kavro::python
