/*
 * Converts an ExtractedNetlist to a serde document and to JSON or YAML text, reads it back, and
 * converts between it and schematic netlists. YAML output first tries write_yaml_directly, which
 * builds block text straight from the records when every name is a plain word; otherwise it builds
 * the to_node document and hands it to the generic writer. Reading parses text into a node and
 * fills the three fields through pm::read_record. Conversion from a schematic expands array
 * instances into per-element names through expand_instance, and the rvalue overloads move what the
 * maps allow instead of copying.
 */
#include "netlist/extracted_netlist.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/background.hpp"
#include "base/instance_limit.hpp"
#include "base/parallel_chunks.hpp"
#include "base/saturating.hpp"
#include "base/stage_profile.hpp"

namespace kavro {

// Each chunk reaches entry i by offsetting begin(), so slot i of the mapping holds the map's i-th
// entry and the output keeps map order however the work is split.
serde::Node to_node(const ExtractedNetlist& netlist) {
  serde::Mapping mapping;
  // A chip's million entries are made on both cores, each into its own slot.
  if (!netlist.instances.empty()) {
    serde::Mapping instances(netlist.instances.size());
    for_chunks(instances.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const auto& [name, component] = *(netlist.instances.begin() + static_cast<std::ptrdiff_t>(i));
        instances[i].key = name;
        instances[i].value.value = component;
      }
    });
    // Members go in the order instances, nets, ports, and each is added only when non-empty, so an
    // empty netlist gives an empty mapping.
    mapping.push_back(serde::Member{"instances", serde::Node{std::move(instances), {}}, {}});
  }
  if (!netlist.nets.empty()) {
    serde::Sequence nets(netlist.nets.size());
    for_chunks(nets.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) nets[i] = pm::to_node(netlist.nets[i]);
    });
    mapping.push_back(serde::Member{"nets", serde::Node{std::move(nets), {}}, {}});
  }
  if (!netlist.ports.empty()) mapping.push_back(serde::Member{"ports", pm::to_node(netlist.ports), {}});
  return serde::Node{std::move(mapping), {}};
}

namespace {

// Whether "instance,port" is a plain word: surely when the instance is one and the port is one or
// empty (a few other ports are words too; those netlists take the document's path).
bool plain_port(const pm::InstancePort& port) {
  // This test is conservative. A false answer only sends the whole netlist to the generic writer,
  // so it never produces wrong text.
  return serde::is_plain_yaml_word(port.instance) && (port.port.empty() || serde::is_plain_yaml_word(port.port));
}

// "instance,port" as the writer puts it down, spelled in `spelling` (reused between calls).
void append_port(std::string& out, const pm::InstancePort& port, std::string& spelling) {
  // An empty port still gets its comma: instance "mmi1" with port "" is written as "mmi1,".
  spelling.assign(port.instance);
  spelling += ',';
  spelling += port.port;
  serde::append_yaml_word(out, spelling);
}

}  // namespace

std::optional<std::string> write_yaml_directly(const ExtractedNetlist& netlist) {
  // An empty netlist is left to the generic writer, which decides how an empty mapping is spelled.
  if (netlist.instances.empty() && netlist.nets.empty() && netlist.ports.empty()) return std::nullopt;
  const auto plain_key = [](const std::string& key) {
    // Keys longer than max_plain_yaml_key fail the test, so only the generic writer ever handles
    // them.
    return key.size() <= serde::max_plain_yaml_key && serde::is_plain_yaml_word(key);
  };
  // Both cores look through a chip's million names.
  const bool plain =
      all_in_chunks(netlist.instances.size(),
                    [&](std::size_t i) {
                      const auto& [name, component] = *(netlist.instances.begin() + static_cast<std::ptrdiff_t>(i));
                      return plain_key(name) && serde::is_plain_yaml_word(component);
                    }) &&
      all_in_chunks(netlist.nets.size(),
                    [&](std::size_t i) { return plain_port(netlist.nets[i].p1) && plain_port(netlist.nets[i].p2); }) &&
      std::all_of(netlist.ports.begin(), netlist.ports.end(),
                  [&](const auto& entry) { return plain_key(entry.first) && plain_port(entry.second); });
  if (!plain) return std::nullopt;

  // What the block writer gives for the document of to_node.
  std::string text;
  if (!netlist.instances.empty()) {
    text += "instances:";
    // Each entry starts with a newline and two spaces, which indents it under "instances:". Chunks
    // write into the `out` string they are given.
    append_in_chunks(text, netlist.instances.size(), [&](std::size_t begin, std::size_t end, std::string& out) {
      for (auto it = netlist.instances.begin() + static_cast<std::ptrdiff_t>(begin);
           it != netlist.instances.begin() + static_cast<std::ptrdiff_t>(end); ++it) {
        out += "\n  ";
        serde::append_yaml_word(out, it->first);
        out += ": ";
        serde::append_yaml_word(out, it->second);
      }
    });
  }
  if (!netlist.nets.empty()) {
    // A section's key gets a leading newline only when earlier text exists, so the document never
    // begins with a blank line.
    text += text.empty() ? "nets:" : "\nnets:";
    append_in_chunks(text, netlist.nets.size(), [&](std::size_t begin, std::size_t end, std::string& out) {
      std::string spelling;
      for (std::size_t i = begin; i < end; ++i) {
        // Each net is a sequence item at column 0, with "  p2:" aligned under "p1:".
        out += "\n- p1: ";
        append_port(out, netlist.nets[i].p1, spelling);
        out += "\n  p2: ";
        append_port(out, netlist.nets[i].p2, spelling);
      }
    });
  }
  if (!netlist.ports.empty()) {
    text += text.empty() ? "ports:" : "\nports:";
    std::string spelling;
    for (const auto& [name, target] : netlist.ports) {
      text += "\n  ";
      serde::append_yaml_word(text, name);
      text += ": ";
      append_port(text, target, spelling);
    }
  }
  // The text ends with a newline after its last entry.
  text += '\n';
  return text;
}

std::string to_json(const ExtractedNetlist& netlist) { return serde::write_json_pretty(to_node(netlist)); }
std::string to_json_compact(const ExtractedNetlist& netlist) { return serde::write_json_compact(to_node(netlist)); }
Result<std::string> to_yaml(const ExtractedNetlist& netlist) {
  // Only the fallback can fail; the direct text is always a success.
  if (auto text = write_yaml_directly(netlist)) return std::move(*text);
  return serde::write_yaml(to_node(netlist));
}

Result<std::string> write_netlist(const ExtractedNetlist& netlist, OutputFormat format) {
  // Each lap records the time of one step under this stage name.
  StageProfile profile("netlist text");
  if (format == OutputFormat::Yaml) {
    if (auto text = write_yaml_directly(netlist)) {
      profile.lap("write YAML directly");
      return std::move(*text);
    }
  }
  serde::Node document = to_node(netlist);
  profile.lap("to document");
  // The JSON writer returns a plain string, which is wrapped here so both branches have the same
  // Result type.
  Result<std::string> text = format == OutputFormat::Json ? Result<std::string>(serde::write_json_pretty(document))
                                                          : serde::write_yaml(document);
  profile.lap("write");
  // The document is no longer needed once the text exists, so it is handed to free_in_background
  // instead of being destroyed at the end of this call.
  free_in_background(std::move(document));
  return text;
}

pm::ReadResult<ExtractedNetlist> extracted_netlist_from_node(serde::Node&& node) {
  ExtractedNetlist netlist;
  // The field index follows kFields: 0 is instances, 1 is nets, and anything else is ports.
  // Returning an error stops the read.
  auto read_field = [&netlist](std::size_t field, serde::Node&& value) -> std::optional<ParseError> {
    if (field == 0) {
      auto instances = pm::string_map_from_node(std::move(value));
      if (!instances) return std::move(instances.error());
      netlist.instances = std::move(*instances);
    } else if (field == 1) {
      auto nets = pm::nets_from_node(std::move(value));
      if (!nets) return std::move(nets.error());
      netlist.nets = std::move(*nets);
    } else {
      auto ports = pm::named_ports_from_node(std::move(value));
      if (!ports) return std::move(ports.error());
      netlist.ports = std::move(*ports);
    }
    return std::nullopt;
  };
  static constexpr std::array<std::string_view, 3> kFields = {"instances", "nets", "ports"};
  if (auto error = pm::read_record(std::move(node), kFields, "struct ExtractedNetlist", read_field))
    return std::unexpected(std::move(*error));
  return netlist;
}

pm::ReadResult<ExtractedNetlist> read_extracted_netlist_json(std::string_view text) {
  auto node = serde::read_json(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return extracted_netlist_from_node(std::move(*node));
}

pm::ReadResult<ExtractedNetlist> read_extracted_netlist_yaml(std::string_view text) {
  auto node = serde::read_yaml(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return extracted_netlist_from_node(std::move(*node));
}

// For example, name "arr" with column 2 and row 10 gives "arr<2.10>". The extra 24 bytes reserve
// room for the brackets, the dot and typical digit counts.
std::string array_element_name(std::string_view name, std::uint64_t column, std::uint64_t row) {
  std::string text;
  text.reserve(name.size() + 24);
  text += name;
  text += '<';
  text += std::to_string(column);
  text += '.';
  text += std::to_string(row);
  text += '>';
  return text;
}

namespace {

// A 1x1 array, or one with zero columns or rows, counts as a plain instance here.
bool is_expanded_array(const pm::Instance& instance) { return expanded_count(instance) >= 2; }

}  // namespace

std::uint64_t expanded_count(const pm::Instance& instance) {
  if (!instance.array) return 1;
  // For example, 3 columns and 0 rows give 0, so this returns 1. In that case expand_instance adds
  // the instance once under its own name instead of adding no elements.
  const std::uint64_t count = saturating_multiply(instance.array->columns, instance.array->rows);
  return count >= 2 ? count : 1;
}

void expand_instance(pm::StringMap<std::string>& out, const std::string& name, const pm::Instance& instance) {
  if (!is_expanded_array(instance)) {
    out.insert_or_assign(name, instance.component);
    return;
  }
  const pm::Array& array = *instance.array;
  // Columns are the outer loop and rows the inner one: a 2x2 array "a" gives a<0.0>, a<0.1>,
  // a<1.0>, a<1.1>. insert_or_assign lets a later name overwrite an earlier equal one.
  for (std::uint64_t c = 0; c < array.columns; ++c)
    for (std::uint64_t r = 0; r < array.rows; ++r)
      out.insert_or_assign(array_element_name(name, c, r), instance.component);
}

pm::StringMap<std::string> expand_instances(const pm::StringMap<pm::Instance>& instances) {
  pm::StringMap<std::string> out;
  out.reserve(instances.size());
  for (const auto& [name, instance] : instances) expand_instance(out, name, instance);
  return out;
}

ExtractedNetlist to_extracted_netlist(const pm::Netlist& netlist) {
  ExtractedNetlist out;
  out.instances = expand_instances(netlist.instances);
  // The reserved size is the exact number of nets pushed below, so the vector never reallocates
  // while it is filled.
  std::size_t net_count = netlist.connections.size() + netlist.nets.size();
  for (const auto& [name, bundle] : netlist.routes) net_count += bundle.links.size();
  out.nets.reserve(net_count);
  // Nets are collected in the order connections, then nets, then each route's links.
  for (const auto& [p1, p2] : netlist.connections) out.nets.push_back(pm::Net{p1, p2});
  out.nets.insert(out.nets.end(), netlist.nets.begin(), netlist.nets.end());
  for (const auto& [name, bundle] : netlist.routes)
    for (const auto& [p1, p2] : bundle.links) out.nets.push_back(pm::Net{p1, p2});
  out.ports = netlist.ports;
  return out;
}

ExtractedNetlist to_extracted_netlist(pm::Netlist&& netlist) {
  // Only the nets' ends, the ports and the plain instances can be moved; the maps' keys stay const.
  ExtractedNetlist out;
  out.instances.reserve(netlist.instances.size());
  for (auto it = netlist.instances.begin(); it != netlist.instances.end(); ++it) {
    // Array elements each need their own copy of the component, so only non-array components are
    // moved out.
    if (is_expanded_array(it->second)) {
      expand_instance(out.instances, it->first, it->second);
    } else {
      out.instances.insert_or_assign(it->first, std::move(it.value().component));
    }
  }
  std::size_t net_count = netlist.connections.size() + netlist.nets.size();
  for (const auto& [name, bundle] : netlist.routes) net_count += bundle.links.size();
  out.nets.reserve(net_count);
  for (auto it = netlist.connections.begin(); it != netlist.connections.end(); ++it)
    out.nets.push_back(pm::Net{it->first, std::move(it.value())});
  for (auto& net : netlist.nets) out.nets.push_back(std::move(net));
  for (auto route = netlist.routes.begin(); route != netlist.routes.end(); ++route) {
    pm::PortMap& links = route.value().links;
    for (auto it = links.begin(); it != links.end(); ++it) out.nets.push_back(pm::Net{it->first, std::move(it.value())});
  }
  out.ports = std::move(netlist.ports);
  return out;
}

pm::Netlist to_pm_netlist(const ExtractedNetlist& netlist) {
  pm::Netlist out;
  out.instances.reserve(netlist.instances.size());
  for (const auto& [name, component] : netlist.instances) {
    // The default-constructed instance carries no array or settings, so expanded elements stay
    // separate instances and are not regrouped into an array.
    pm::Instance instance;
    instance.component = component;
    out.instances.insert_or_assign(name, std::move(instance));
  }
  out.nets = netlist.nets;
  out.ports = netlist.ports;
  return out;
}

pm::Netlist to_pm_netlist(ExtractedNetlist&& netlist) {
  pm::Netlist out;
  out.instances.reserve(netlist.instances.size());
  for (auto it = netlist.instances.begin(); it != netlist.instances.end(); ++it) {
    pm::Instance instance;
    // Only the component value is moved; the key is copied because map keys are const.
    instance.component = std::move(it.value());
    out.instances.insert_or_assign(it->first, std::move(instance));
  }
  out.nets = std::move(netlist.nets);
  out.ports = std::move(netlist.ports);
  return out;
}

}  // namespace kavro
