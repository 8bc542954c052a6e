// extract_ports(gds_path, format="yaml", max_instances=None)
#include "core/api/commands.hpp"
#include "serde/output_format.hpp"
#include "python/binder.hpp"
#include "python/functions.hpp"

namespace kavro::python {

// The table comes from cell metadata alone, so unlike extract_netlist this function takes no
// tolerance_nm.
const char extract_ports_doc[] =
    "extract_ports(gds_path, format=\"yaml\", max_instances=None)\n--\n\n"
    "Extract component port table from a GDS file.\n\n"
    "Returns a mapping of component name to list of port names, as parsed from the GDS cell\n"
    "metadata (the vantile port properties).\n\n"
    "Args:\n"
    "    gds_path: Path to the GDS file.\n"
    "    format: Output format, either \"yaml\" (default) or \"json\".\n"
    "    max_instances: Most instances the layout's cells may expand to\n"
    "        (default None: 10000000); a larger one is a ValueError.\n\n"
    "Returns:\n"
    "    The component port table as a string in the specified format.\n";

PyObject* extract_ports(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* params[] = {"gds_path", "format", "max_instances"};
  PyObject* bound[3];
  // Only gds_path is required. Absent format and max_instances slots stay nullptr and take "yaml"
  // and kDefaultMaxInstances.
  if (!bind_arguments({"extract_ports", params, 1}, args, nargs, kwnames, bound)) return nullptr;
  auto path = to_path(bound[0], "gds_path");
  if (!path) return nullptr;
  auto format = to_text_or(bound[1], "format", "yaml");
  if (!format) return nullptr;
  std::optional<std::uint64_t> max_instances;
  if (!to_max_instances(bound[2], max_instances)) return nullptr;
  // This check runs after all conversions, so a type error in any argument is reported before a
  // NUL byte or invalid UTF-8 in the path.
  if (!check_path(*path)) return nullptr;

  auto text = without_gil([&] {
    return port_table_text(*path, max_instances.value_or(kDefaultMaxInstances), parse_output_format(*format));
  });
  // A core failure becomes the kavro exception class of its kind, a ValueError subclass, carrying
  // the failure's display text.
  if (!text) return raise_kavro_error(text.error());
  return to_python_str(*text);
}

}  // namespace kavro::python
