// extract_netlist(gds_path, format="yaml", tolerance_nm=1, max_instances=None)
#include "base/tolerance.hpp"
#include "core/api/commands.hpp"
#include "serde/output_format.hpp"
#include "python/binder.hpp"
#include "python/functions.hpp"

namespace kavro::python {

// The defaults shown in the signature line are the ones applied below: format falls back to "yaml"
// and a missing tolerance_nm to kDefaultToleranceNm.
const char extract_netlist_doc[] =
    "extract_netlist(gds_path, format=\"yaml\", tolerance_nm=1, max_instances=None)\n--\n\n"
    "Extract a netlist from a GDS file.\n\n"
    "Args:\n"
    "    gds_path: Path to the GDS file.\n"
    "    format: Output format, either \"yaml\" (default) or \"json\".\n"
    "    tolerance_nm: Port matching tolerance in nanometers (default 1).\n"
    "    max_instances: Most instances the layout may place once arrays and cells are expanded\n"
    "        (default None: 10000000); a larger layout is a ValueError.\n\n"
    "Returns:\n"
    "    The extracted netlist as a string in the specified format.\n";

PyObject* extract_netlist(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* params[] = {"gds_path", "format", "tolerance_nm", "max_instances"};
  PyObject* bound[4];
  if (!bind_arguments({"extract_netlist", params, 1}, args, nargs, kwnames, bound)) return nullptr;
  auto path = to_path(bound[0], "gds_path");
  if (!path) return nullptr;
  auto format = to_text_or(bound[1], "format", "yaml");
  if (!format) return nullptr;
  // None is not "not given" here: only an int is a tolerance.
  std::int64_t tolerance = kDefaultToleranceNm;
  // An explicit None reaches to_tolerance and fails there as a non-int TypeError, whereas a None
  // max_instances means the default limit.
  if (bound[2]) {
    auto value = to_tolerance(bound[2]);
    if (!value) return nullptr;
    tolerance = *value;
  }
  std::optional<std::uint64_t> max_instances;
  if (!to_max_instances(bound[3], max_instances)) return nullptr;
  // The NUL and UTF-8 checks on the path run after every conversion, so a wrongly typed later
  // argument is reported before a bad path.
  if (!check_path(*path)) return nullptr;

  // A max_instances left empty by None or by its absence becomes kDefaultMaxInstances inside the
  // call. The captured locals live on this frame until without_gil returns.
  auto text = without_gil([&] {
    return extracted_netlist_text(*path, tolerance, max_instances.value_or(kDefaultMaxInstances),
                                  parse_output_format(*format));
  });
  if (!text) return raise_kavro_error(text.error());
  return to_python_str(*text);
}

}  // namespace kavro::python
