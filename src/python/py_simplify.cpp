// simplify(netlist_json, remove_twoports, format="json", output_format="keep", flatten=False,
//          max_instances=None)
#include "core/api/commands.hpp"
#include "python/binder.hpp"
#include "python/functions.hpp"

namespace kavro::python {

// The line before "--" is the text signature that CPython's inspect reads. The rest of the string
// becomes the docstring shown by help().
const char simplify_doc[] =
    "simplify(netlist_json, remove_twoports, format=\"json\", output_format=\"keep\", flatten=False, "
    "max_instances=None)\n--\n\n"
    "Simplify a netlist by removing 2-port routing instances.\n\n"
    "Args:\n"
    "    netlist_json: JSON string of the netlist (flat or recursive plexmold format).\n"
    "    remove_twoports: Filter for which 2-port instances to remove: [\"all\"] removes all\n"
    "        2-port instances, a list of component names (e.g. [\"straight\", \"bend_euler\"])\n"
    "        removes only instances of those components.\n"
    "    format: Output format, either \"yaml\" or \"json\" (default).\n"
    "    output_format: Netlist schema for output: \"keep\" (auto-detect, default), \"kavro\"\n"
    "        (ExtractedNetlist), or \"plexmold\"/\"pm\" (preserves metadata).\n"
    "    flatten: Flatten a hierarchical netlist before simplification (default False); no\n"
    "        effect on already-flat netlists.\n"
    "    max_instances: Most instances the netlist's arrays and hierarchy may expand to\n"
    "        (default None: 10000000); a larger one is a ValueError.\n\n"
    "Returns:\n"
    "    The simplified netlist as a string in the specified format.\n";

// Binds six parameters, of which only netlist_json and remove_twoports have no default. The other
// four fall back to "json", "keep", false and kDefaultMaxInstances when they are absent. Each
// conversion that fails returns nullptr straight away, leaving its exception set, so later
// arguments are not read.
PyObject* simplify(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* params[] = {"netlist_json", "remove_twoports", "format", "output_format", "flatten",
                                           "max_instances"};
  PyObject* bound[6];
  if (!bind_arguments({"simplify", params, 2}, args, nargs, kwnames, bound)) return nullptr;
  auto netlist_json = to_text_view(bound[0], "netlist_json");
  if (!netlist_json) return nullptr;
  auto remove_twoports = to_text_list(bound[1], "remove_twoports");
  if (!remove_twoports) return nullptr;
  auto format = to_text_or(bound[2], "format", "json");
  if (!format) return nullptr;
  auto output_format = to_text_or(bound[3], "output_format", "keep");
  if (!output_format) return nullptr;
  auto flatten = to_bool_or(bound[4], "flatten", false);
  if (!flatten) return nullptr;
  std::optional<std::uint64_t> max_instances;
  if (!to_max_instances(bound[5], max_instances)) return nullptr;
  // Every Python object has been read into C++ values by this point. The lambda below runs under
  // without_gil and touches only these values and the netlist text view.
  const SimplifyRequest request{two_port_filter_from_list(*remove_twoports), parse_schema_choice(*output_format),
                                *flatten, max_instances.value_or(kDefaultMaxInstances)};
  auto text = without_gil(
      [&] { return simplified_netlist_text(SchematicJson{*netlist_json}, request, parse_output_format(*format)); });
  // A failed simplification comes back as an error value rather than a thrown exception.
  // raise_kavro_error turns it into the Python exception for this call.
  if (!text) return raise_kavro_error(text.error());
  return to_python_str(*text);
}

}  // namespace kavro::python
