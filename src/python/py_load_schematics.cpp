// load_schematics(paths, max_instances=None)
#include <vector>

#include "core/api/commands.hpp"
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
std::optional<SchematicEntry> to_entry(PyObject* item) {
  auto path = to_path_unprefixed(item);
  if (!path || !check_path(*path)) return std::nullopt;
  if (PyUnicode_Check(item)) return parse_named_path(*path);
  return SchematicEntry{std::nullopt, std::filesystem::path(std::move(*path))};
}

}  // namespace

PyObject* load_schematics(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* params[] = {"paths", "max_instances"};
  PyObject* bound[2];
  if (!bind_arguments({"load_schematics", params, 1}, args, nargs, kwnames, bound)) return nullptr;
  auto entries = to_vector<SchematicEntry>(bound[0], "paths", "a sequence of paths",
                                           [](PyObject* item, std::size_t) { return to_entry(item); });
  if (!entries) return nullptr;
  std::optional<std::uint64_t> max_instances;
  if (!to_max_instances(bound[1], max_instances)) return nullptr;
  auto text =
      without_gil([&] { return merged_schematics_json(*entries, max_instances.value_or(kDefaultMaxInstances)); });
  if (!text) return raise_kavro_error(text.error());
  return to_python_str(*text);
}

}  // namespace kavro::python
