// lvs(layout_path, schematic_json, format="yaml", tolerance_nm=None, short_layers=None,
//     connected_layers=None, equivalent_ports=None, use_pins=None, top_cell=None, strict_opens=None,
//     config=None, max_instances=None, check_settings=None, check_connections=None,
//     settings_tolerance=None)
// lvs_ok(layout_path, schematic_json, tolerance_nm=None, strict_opens=None, config=None, max_instances=None,
//        check_settings=None, check_connections=None, settings_tolerance=None)
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/api/commands.hpp"
#include "core/api/config.hpp"
#include "schematic/record.hpp"
#include "python/binder.hpp"
#include "python/functions.hpp"

namespace kavro::python {

// The three check arguments, described alike in lvs and lvs_ok.
#define KAVRO_CHECKS_ARGS_DOC                                                                    \
  "    check_settings: Also compare each matched instance's settings with those its layout cell\n" \
  "        records; differences are listed under setting_errors (default None: from the\n"         \
  "        configuration, else False).\n"                                                         \
  "    check_connections: Also check that every two joined ports have the same port type,\n"      \
  "        cross-section and width (within the tolerance); misfits are listed under\n"           \
  "        connection_errors (default None: from the configuration, else False).\n"               \
  "    settings_tolerance: Relative tolerance for numbers compared by check_settings (default\n"  \
  "        None: from the configuration, else 1e-6).\n"

// The parameters in the signature line follow the order of params in lvs, which is also the
// positional order bind_arguments accepts. A None default means "from the configuration", and it
// stays unset in ExplicitLvsSettings for lvs_settings to resolve.
const char lvs_doc[] =
    "lvs(layout_path, schematic_json, format=\"yaml\", tolerance_nm=None, short_layers=None, "
    "connected_layers=None, equivalent_ports=None, use_pins=None, top_cell=None, strict_opens=None, "
    "config=None, max_instances=None, check_settings=None, check_connections=None, settings_tolerance=None)\n"
    "--\n\n"
    "Run LVS comparison between a schematic and layout.\n\n"
    "Settings not given here come from kavro.toml (or [tool.kavro] in pyproject.toml) in the\n"
    "working directory or one of its parents, else from the defaults. The lyrdb report names the\n"
    "file used; config=False skips the search.\n\n"
    "Args:\n"
    "    layout_path: Path to the GDS file of the layout.\n"
    "    schematic_json: JSON string of the schematic: an object mapping netlist names to netlists,\n"
    "        or one flat netlist (an object whose first key is a netlist section such as \"instances\").\n"
    "    format: Output format: \"yaml\" (default), \"json\", \"lyrdb\" or \"html\" (one web page\n"
    "        that draws the chip with every error marked and lists the errors beside it).\n"
    "    tolerance_nm: Port-matching tolerance in nanometres (default None: from the configuration,\n"
    "        else 1).\n"
    "    short_layers: Layers to check for geometric shorts, as (layer, datatype) tuples (default\n"
    "        None: from the configuration, else none).\n"
    "    connected_layers: Layer pairs for cross-layer short detection, as\n"
    "        ((layer1, datatype1), (layer2, datatype2)) tuples (default None: from the\n"
    "        configuration, else none).\n"
    "    equivalent_ports: Either a dict mapping component name to list of equivalent port names,\n"
    "        or the literal string \"auto\" to derive groups from GDS polygon geometry (requires\n"
    "        short_layers or connected_layers). Default None: from the configuration, else none.\n"
    "    use_pins: Use the layout's pin metadata as equivalent-port groups (default None, resolved\n"
    "        to True unless overridden in the configuration).\n"
    "    top_cell: Name of the schematic netlist to use as the top cell (default None: the\n"
    "        configuration's, else the layout's top cell).\n"
    "    strict_opens: Report every open port as an error (default None, resolved to False unless\n"
    "        overridden in the configuration). When false, an open port whose schematic counterpart\n"
    "        is unconnected too is listed under unconnected_in_schematic and is not an error.\n"
    "    config: False to ignore configuration files (default None: search for one).\n"
    "    max_instances: Most instances the layout and the schematic may expand to (default None:\n"
    "        from the configuration, else 10000000); a larger design is a ValueError.\n"
    KAVRO_CHECKS_ARGS_DOC
    "\n"
    "Returns:\n"
    "    The LVS report as a string in the specified format.\n\n"
    "Warns:\n"
    "    UserWarning: when the layout has several top cells, naming the one checked.\n";

// lvs_ok takes a subset of the lvs parameters: no format, since it returns a bool, and no layer,
// port or top-cell arguments, which stay unset in its explicit settings.
const char lvs_ok_doc[] =
    "lvs_ok(layout_path, schematic_json, tolerance_nm=None, strict_opens=None, config=None, "
    "max_instances=None, check_settings=None, check_connections=None, settings_tolerance=None)\n--\n\n"
    "Check if LVS passes between a schematic and layout.\n\n"
    "Convenience function that returns a boolean instead of a report. Settings not given here\n"
    "come from the configuration file or the defaults.\n\n"
    "Args:\n"
    "    layout_path: Path to the GDS file of the layout.\n"
    "    schematic_json: JSON string of the schematic: an object mapping netlist names to netlists,\n"
    "        or one flat netlist.\n"
    "    tolerance_nm: Port-matching tolerance in nanometres (default None: from the configuration,\n"
    "        else 1).\n"
    "    strict_opens: Count every open port as an error (default None: from the configuration,\n"
    "        else False).\n"
    "    config: False to ignore configuration files (default None: search for one).\n"
    "    max_instances: Most instances the layout and the schematic may expand to (default None:\n"
    "        from the configuration, else 10000000).\n"
    KAVRO_CHECKS_ARGS_DOC
    "\n"
    "Returns:\n"
    "    True if LVS passes (no errors), False otherwise.\n";

namespace {

// A layer or datatype: an int that fits 32 bits. Out of range is the interpreter's OverflowError,
// unprefixed; anything else a TypeError naming the parameter.
std::optional<std::int32_t> to_layer_number(PyObject* value, const char* name, const std::string& where) {
  // bool passes PyLong_Check because it is an int subclass, so True and False are accepted as 1
  // and 0.
  if (!PyLong_Check(value)) {
    set_argument_error(name, where + ": expected int, not " + type_name(value));
    return std::nullopt;
  }
  int overflow = 0;
  // The overflow flag reports ints beyond long long without raising. The range test then narrows
  // to 32 bits: 2**31 gives overflow 0 but exceeds INT32_MAX, so it becomes the OverflowError.
  const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
  // -1 together with a pending exception is a real failure; -1 alone is a valid layer or datatype.
  if (number == -1 && PyErr_Occurred()) return std::nullopt;
  if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return std::nullopt;
  }
  return static_cast<std::int32_t>(number);
}

// A real tuple of two items (lists are refused).
bool check_pair(PyObject* value, const char* name, const std::string& where) {
  // Tuple subclasses such as two-field named tuples pass this check; lists are refused with a
  // TypeError naming the position.
  if (!PyTuple_Check(value)) {
    set_argument_error(name, where + ": expected a tuple, not " + type_name(value));
    return false;
  }
  // The length is checked before any item is read, so the unchecked PyTuple_GET_ITEM calls in
  // to_layer and to_layer_pair only ever index 0 and 1 of a real pair.
  if (PyTuple_GET_SIZE(value) != 2) {
    set_argument_error(name, where + ": expected a tuple of length 2, not " +
                                 std::to_string(PyTuple_GET_SIZE(value)));
    return false;
  }
  return true;
}

// (layer, datatype)
std::optional<LayerId> to_layer(PyObject* value, const char* name, const std::string& where) {
  if (!check_pair(value, name, where)) return std::nullopt;
  // where grows with the path into the argument. For example, item 3 of short_layers with a str
  // datatype reports "item 3[1]: expected int, not str".
  auto layer = to_layer_number(PyTuple_GET_ITEM(value, 0), name, where + "[0]");
  if (!layer) return std::nullopt;
  auto datatype = to_layer_number(PyTuple_GET_ITEM(value, 1), name, where + "[1]");
  if (!datatype) return std::nullopt;
  return LayerId{*layer, *datatype};
}

// ((layer1, datatype1), (layer2, datatype2))
std::optional<LayerPair> to_layer_pair(PyObject* value, const char* name, const std::string& where) {
  if (!check_pair(value, name, where)) return std::nullopt;
  // For connected_layers item 0 = ((1, 0), (2, "x")), the failure comes from the inner to_layer
  // with where "item 0[1][1]".
  auto first = to_layer(PyTuple_GET_ITEM(value, 0), name, where + "[0]");
  if (!first) return std::nullopt;
  auto second = to_layer(PyTuple_GET_ITEM(value, 1), name, where + "[1]");
  if (!second) return std::nullopt;
  return LayerPair{*first, *second};
}

// The Dict form of equivalent_ports: str -> non-string sequence of str, in the dict's order.
// nullopt with the reason (no exception set) when the value has another shape.
std::optional<EquivalentPortGroups> equivalent_ports_dict(PyObject* value, std::string& reason) {
  // A wrong shape records a reason instead of raising, because to_equivalent_ports_arg still tries
  // the str form and reports both reasons in one error.
  if (!PyDict_Check(value)) {
    reason = std::string("expected dict, not ") + type_name(value);
    return std::nullopt;
  }
  EquivalentPortGroups groups;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* ports = nullptr;
  // PyDict_Next yields borrowed keys and values in insertion order, so the groups keep the order
  // the caller wrote.
  while (PyDict_Next(value, &position, &key, &ports)) {
    if (!PyUnicode_Check(key)) {
      reason = std::string("key: expected str, not ") + type_name(key);
      return std::nullopt;
    }
    // The key is already known to be a str, so a to_text failure here is reported as invalid UTF-8
    // and its exception is dropped.
    auto component = to_text(key, "equivalent_ports");
    if (!component) {
      PyErr_Clear();
      reason = "key: str is not valid UTF-8";
      return std::nullopt;
    }
    auto names = to_text_list(ports, "equivalent_ports");
    if (!names) {
      // to_text_list words its error for a parameter; keep the reason, drop the exception.
      PyObject *type, *exc, *tb;
      // PyErr_Fetch hands over the three references and clears the indicator; each one is released
      // below once the message is copied.
      PyErr_Fetch(&type, &exc, &tb);
      PyObject* text = exc ? PyObject_Str(exc) : nullptr;
      const char* message = text ? PyUnicode_AsUTF8(text) : nullptr;
      std::string detail = message ? message : "invalid port list";
      const std::string prefix = "argument 'equivalent_ports': ";
      // A detail of "argument 'equivalent_ports': X" becomes the reason "value of <component>: X",
      // so the final error is not prefixed twice.
      if (detail.starts_with(prefix)) detail.erase(0, prefix.size());
      // message points into text, so detail is copied out at its construction above before text is
      // released here.
      Py_XDECREF(text);
      Py_XDECREF(type);
      Py_XDECREF(exc);
      Py_XDECREF(tb);
      PyErr_Clear();
      reason = "value of " + *component + ": " + detail;
      return std::nullopt;
    }
    // Dict keys are unique, so each component name appears in at most one group.
    groups.emplace_back(std::move(*component), std::move(*names));
  }
  return groups;
}

// The argument before its meaning is checked: Dict, or any str (Auto).
using EquivalentPortsArg = std::variant<EquivalentPortGroups, std::string>;

// The dict form is tried first. Any str is kept as raw text here and compared with "auto" only in
// lvs, after the schematic has started reading, so that a wrong word is reported through
// schematic.fail.
std::optional<EquivalentPortsArg> to_equivalent_ports_arg(PyObject* value) {
  std::string dict_reason;
  if (auto groups = equivalent_ports_dict(value, dict_reason)) return EquivalentPortsArg{std::move(*groups)};
  std::string auto_reason;
  if (PyUnicode_Check(value)) {
    if (auto text = to_text(value, "equivalent_ports")) return EquivalentPortsArg{std::move(*text)};
    PyErr_Clear();
    auto_reason = "str is not valid UTF-8 (it holds a lone surrogate)";
  } else {
    auto_reason = std::string("expected str, not ") + type_name(value);
  }
  // Both variant reasons go into one TypeError. For 5 they read "expected dict, not int" and
  // "expected str, not int".
  set_argument_error("equivalent_ports",
                     "failed to extract enum EquivalentPortsArg ('Dict | Auto')\n"
                     "- variant Dict (Dict): TypeError: " + dict_reason + "\n"
                     "- variant Auto (Auto): TypeError: " + auto_reason);
  return std::nullopt;
}

// config=None or True searches for a configuration file, False skips the search.
std::optional<bool> to_search_config(PyObject* value) {
  // Absent and None both mean searching. Any other value goes through to_bool, so False skips the
  // search and a value to_bool refuses is a TypeError naming config.
  if (!value || value == Py_None) return true;
  return to_bool(value, "config");
}

// check_settings, check_connections and settings_tolerance, from three bound slots in that order;
// None or not given leaves each to the configuration. False with the exception set.
bool to_check_settings(PyObject* const* bound, ExplicitLvsSettings& settings) {
  // names and fields run in parallel: index 0 is check_settings and index 1 check_connections,
  // matching bound[0] and bound[1].
  const char* names[] = {"check_settings", "check_connections"};
  std::optional<bool>* fields[] = {&settings.check_settings, &settings.check_connections};
  for (std::size_t i = 0; i < 2; ++i) {
    // None leaves the optional field empty, so the configuration's value, if there is one,
    // applies.
    if (!bound[i] || bound[i] == Py_None) continue;
    auto value = to_bool(bound[i], names[i]);
    if (!value) return false;
    *fields[i] = *value;
  }
  // bound[2] is settings_tolerance; to_settings_tolerance handles nullptr and None itself, so no
  // test is needed here.
  return to_settings_tolerance(bound[2], settings.settings_tolerance);
}

// The run's warnings as UserWarning, in order; false when a warnings filter turned one into an error.
bool warn_all(const std::vector<std::string>& warnings) {
  constexpr std::string_view kPrefix = "Warning: ";
  for (const std::string& warning : warnings) {
    // A leading "Warning: " is dropped because the UserWarning category already says it; for
    // example "Warning: two top cells" is warned as "two top cells".
    const std::string text = warning.starts_with(kPrefix) ? warning.substr(kPrefix.size()) : warning;
    // Stack level 1 attributes the warning to the Python line that called lvs or lvs_ok. A
    // negative result means a filter raised, and the remaining warnings are not issued.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) return false;
  }
  return true;
}

// Whether a run may compare instance settings, as far as its arguments tell before they are all
// checked (`check_settings` and `config` as passed, the configuration file it would find): a wrong
// guess costs a second reading of the schematic, never another answer.
bool may_compare_settings(PyObject* check_settings, PyObject* config) {
  // Identity tests work because True and False are singletons. None, or any other value, falls
  // through to the configuration.
  if (check_settings == Py_True) return true;
  if (check_settings == Py_False) return false;
  if (config == Py_False) return false;
  // The configuration file is looked up here with the lock held, and only when neither argument
  // decides.
  const auto found = find_config();
  return found && found->settings.check_settings.value_or(false);
}

// The schematic argument's text, read on a second thread from where it is converted while the
// other arguments are checked and the layout is read; a broken schematic is still reported before
// the arguments after it. `text` lives as long as the call's arguments.
class SchematicArgument {
 public:
  // Reading starts as soon as the object is built, with kDefaultMaxInstances rather than the
  // caller's limit, because lvs converts max_instances only afterwards.
  SchematicArgument(std::string_view text, bool with_settings)
      : reading_(start_lvs_schematic(SchematicJson{text}, kDefaultMaxInstances, with_settings)) {}
  // Waiting for a large schematic takes seconds: other threads run meanwhile. A schematic read to
  // the end (the text no longer used) is freed while the caller goes on.
  ~SchematicArgument() {
    // A reading that has finished is passed to free_in_background. One still running is waited for
    // and destroyed by the reset, with the lock released.
    if (reading_->ready()) free_in_background(std::move(reading_));
    without_gil([&] { reading_.reset(); });
  }

  // Handed to lvs_report or lvs_passes inside without_gil; it stays valid while this object lives.
  SchematicReading& reading() { return *reading_; }

  // For an argument after the schematic that failed (its exception set): the schematic's own
  // failure replaces it. Always nullptr.
  PyObject* fail() {
    const Result<LvsSchematic>* read = nullptr;
    // get waits for the reading to finish, so it runs with the lock released. read points into the
    // reading, which this object keeps alive.
    without_gil([&] { read = &reading_->get(); });
    // Only a failed schematic replaces the pending argument error. When the schematic read fine,
    // the argument's own exception stays set and nullptr is returned with it.
    if (!*read) {
      PyErr_Clear();
      return raise_kavro_error(read->error());
    }
    return nullptr;
  }

 private:
  std::unique_ptr<SchematicReading> reading_;
};

}  // namespace

PyObject* lvs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The order fixes both the positional order and the bound indices used below: 10 is config, 11
  // max_instances, and 12 to 14 the three check arguments.
  static constexpr const char* params[] = {"layout_path",      "schematic_json",   "format",
                                           "tolerance_nm",     "short_layers",     "connected_layers",
                                           "equivalent_ports", "use_pins",         "top_cell",
                                           "strict_opens",     "config",           "max_instances",
                                           "check_settings",   "check_connections", "settings_tolerance"};
  PyObject* bound[15];
  // Two parameters are required, layout_path and schematic_json; the other thirteen slots are
  // nullptr when not given.
  if (!bind_arguments({"lvs", params, 2}, args, nargs, kwnames, bound)) return nullptr;
  // given treats None the same as absence, so a None argument never overrides the configuration.
  const auto given = [&](std::size_t i) { return bound[i] && bound[i] != Py_None; };

  // Arguments converted before the schematic object exists raise their own errors directly, with
  // no schematic failure able to take their place.
  auto path = to_path(bound[0], "layout_path");
  if (!path) return nullptr;
  auto schematic_json = to_text_view(bound[1], "schematic_json");
  if (!schematic_json) return nullptr;
  auto format = to_text_or(bound[2], "format", "yaml");
  if (!format) return nullptr;

  ExplicitLvsSettings settings;
  if (given(3)) {
    auto tolerance = to_tolerance(bound[3]);
    if (!tolerance) return nullptr;
    settings.tolerance_nm = *tolerance;
  }
  if (given(4)) {
    auto layers = to_vector<LayerId>(bound[4], "short_layers", "a sequence", [](PyObject* item, std::size_t i) {
      return to_layer(item, "short_layers", "item " + std::to_string(i));
    });
    if (!layers) return nullptr;
    settings.short_layers = std::move(*layers);
  }
  if (given(5)) {
    auto pairs = to_vector<LayerPair>(bound[5], "connected_layers", "a sequence", [](PyObject* item, std::size_t i) {
      return to_layer_pair(item, "connected_layers", "item " + std::to_string(i));
    });
    if (!pairs) return nullptr;
    settings.connected_layers = std::move(*pairs);
  }
  std::optional<EquivalentPortsArg> equivalent_ports;
  if (given(6)) {
    equivalent_ports = to_equivalent_ports_arg(bound[6]);
    if (!equivalent_ports) return nullptr;
  }
  if (given(7)) {
    auto use_pins = to_bool(bound[7], "use_pins");
    if (!use_pins) return nullptr;
    settings.use_pins = *use_pins;
  }
  if (given(8)) {
    auto top_cell = to_text(bound[8], "top_cell");
    if (!top_cell) return nullptr;
    settings.top_cell = std::move(*top_cell);
  }
  if (given(9)) {
    auto strict_opens = to_bool(bound[9], "strict_opens");
    if (!strict_opens) return nullptr;
    settings.strict_opens = *strict_opens;
  }
  // The reading starts only after the arguments up to strict_opens are converted. Every failure
  // after this point goes through schematic.fail. may_compare_settings sees the raw check_settings
  // and config objects, which are not yet validated.
  SchematicArgument schematic(*schematic_json, may_compare_settings(bound[12], bound[10]));
  if (equivalent_ports) {
    // A dict becomes explicit groups. Only the exact text "auto" selects geometry-derived groups:
    // "Auto" is an ArgumentError.
    if (auto* groups = std::get_if<EquivalentPortGroups>(&*equivalent_ports)) {
      settings.equivalent_ports = EquivalentPortsExplicit{std::move(*groups)};
    } else if (const auto& text = std::get<std::string>(*equivalent_ports); text == "auto") {
      settings.equivalent_ports = EquivalentPortsAuto{};
    } else {
      // The ArgumentError stays the raised exception unless schematic.fail finds the schematic
      // broken and replaces it.
      raise_argument_error("equivalent_ports must be a dict or the string \"auto\", got " + pm::quote(text));
      return schematic.fail();
    }
  }

  auto search_config = to_search_config(bound[10]);
  if (!search_config) return schematic.fail();
  if (!to_max_instances(bound[11], settings.max_instances)) return schematic.fail();
  if (!to_check_settings(bound + 12, settings)) return schematic.fail();
  // As in the other functions, the path check comes after every type conversion.
  if (!check_path(*path)) return schematic.fail();

  // The core fills warnings while the lock is released; they become Python warnings only once the
  // lock is held again.
  std::vector<std::string> warnings;
  auto report = without_gil([&] {
    return lvs_report(schematic.reading(), *path, lvs_settings(std::move(settings), *search_config),
                      parse_report_format(*format), warnings);
  });
  // Warnings are issued before a core failure is raised, so a failing run still shows them. A
  // filter that turns one into an error returns that exception instead.
  if (!warn_all(warnings)) return nullptr;
  if (!report) return raise_kavro_error(report.error());
  // Only the report's text field reaches Python.
  return to_python_str(report->text);
}

PyObject* lvs_ok(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* params[] = {"layout_path",    "schematic_json",    "tolerance_nm",
                                           "strict_opens",   "config",            "max_instances",
                                           "check_settings", "check_connections", "settings_tolerance"};
  PyObject* bound[9];
  if (!bind_arguments({"lvs_ok", params, 2}, args, nargs, kwnames, bound)) return nullptr;
  const auto given = [&](std::size_t i) { return bound[i] && bound[i] != Py_None; };
  auto path = to_path(bound[0], "layout_path");
  if (!path) return nullptr;
  auto schematic_json = to_text_view(bound[1], "schematic_json");
  if (!schematic_json) return nullptr;
  ExplicitLvsSettings settings;
  if (given(2)) {
    auto tolerance = to_tolerance(bound[2]);
    if (!tolerance) return nullptr;
    settings.tolerance_nm = *tolerance;
  }
  if (given(3)) {
    auto strict_opens = to_bool(bound[3], "strict_opens");
    if (!strict_opens) return nullptr;
    settings.strict_opens = *strict_opens;
  }

  // Unlike lvs, every argument is converted before the schematic starts reading, so these failures
  // return nullptr directly and only a bad path goes through schematic.fail.
  auto search_config = to_search_config(bound[4]);
  if (!search_config) return nullptr;
  if (!to_max_instances(bound[5], settings.max_instances)) return nullptr;
  // bound + 6 points at check_settings, check_connections and settings_tolerance, the last three
  // slots.
  if (!to_check_settings(bound + 6, settings)) return nullptr;
  // Here check_settings is bound[6] and config is bound[4], not 12 and 10 as in lvs.
  SchematicArgument schematic(*schematic_json, may_compare_settings(bound[6], bound[4]));
  if (!check_path(*path)) return schematic.fail();
  std::vector<std::string> warnings;
  auto ok = without_gil([&] {
    return lvs_passes(schematic.reading(), *path, lvs_settings(std::move(settings), *search_config), warnings);
  });
  if (!warn_all(warnings)) return nullptr;
  if (!ok) return raise_kavro_error(ok.error());
  // PyBool_FromLong returns a new reference to True or False.
  return PyBool_FromLong(*ok ? 1 : 0);
}

}  // namespace kavro::python
