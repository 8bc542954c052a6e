// YAML text straight into schematic records. The text is walked by the line reader of
// read_yaml_subset; the large maps of a netlist (the netlists themselves, instances, placements,
// connections, ports) are walked member by member, and every member's value is read as the small
// node the tree would hold and handed to the tree path's own node reader. The records are thus the
// tree path's by construction, while no tree of the whole text is ever built. Any decline of the
// line reader and any record error gives up (nullopt), so that the tree path words every error.
#include "schematic/yaml_records.hpp"

#include <string>
#include <utility>

#include "schematic/io.hpp"
#include "schematic/record.hpp"
#include "serde/yaml_subset_reader.hpp"

namespace kavro::pm {

namespace {

using serde::SubsetReader;
using ValueAt = SubsetReader::ValueAt;

class DirectReader {
 public:
  explicit DirectReader(std::string_view text) : reader_(text) {}

  std::optional<Netlist> flat() {
    Netlist netlist;
    if (!reader_.start() || !netlist_members(netlist, 0) || !reader_.finished()) return std::nullopt;
    return netlist;
  }

  std::optional<RecursiveNetlist> recursive() {
    RecursiveNetlist netlists;
    if (!reader_.start()) return std::nullopt;
    const bool read = reader_.members(0, [&](std::string& name, serde::Mark, ValueAt& at) {
      Netlist netlist;
      if (reader_.block_mapping_below(at)) {
        if (!netlist_members(netlist, at.depth)) return false;
      } else {
        serde::Node node;
        if (!reader_.value(at, node)) return false;
        auto read = netlist_from_node(std::move(node));
        if (!read) return false;
        netlist = std::move(*read);
      }
      netlists.insert_or_assign(std::move(name), std::move(netlist));
      return true;
    });
    if (!read || !reader_.finished()) return std::nullopt;
    return netlists;
  }

 private:
  SubsetReader reader_;

  // A netlist's mapping, whose first key starts the current line.
  bool netlist_members(Netlist& netlist, int depth) {
    return reader_.members(depth, [&](std::string& key, serde::Mark, ValueAt& at) {
      if (reader_.block_mapping_below(at)) {
        if (key == "instances") return instances(netlist.instances, at.depth);
        if (key == "placements") return placements(netlist.placements, at.depth);
        if (key == "connections") return connections(netlist.connections, at.depth);
        if (key == "ports") return ports(netlist.ports, at.depth);
      }
      serde::Member member{std::move(key), {}, {}};
      if (!reader_.value(at, member.value)) return false;
      return !read_netlist_member(netlist, std::move(member));
    });
  }

  // A map of name -> entry walked member by member: `read_entry(name, node)` turns each value's
  // node into its record, or fails. A later repeat of a name keeps the first position.
  template <class Entry, class ReadEntry>
  bool entries(StringMap<Entry>& out, int depth, ReadEntry&& read_entry) {
    StringMap<Entry> map;
    const bool read = reader_.members(depth, [&](std::string& name, serde::Mark, ValueAt& at) {
      serde::Node node;
      if (!reader_.value(at, node)) return false;
      std::optional<Entry> entry = read_entry(name, std::move(node));
      if (!entry) return false;
      map.insert_or_assign(std::move(name), std::move(*entry));
      return true;
    });
    if (read) out = std::move(map);
    return read;
  }

  bool instances(StringMap<Instance>& out, int depth) {
    return entries(out, depth, [](const std::string& name, serde::Node&& node) -> std::optional<Instance> {
      auto instance = instance_from_node(std::move(node), name);
      if (!instance) return std::nullopt;
      return std::move(*instance);
    });
  }

  bool placements(StringMap<JsonMap>& out, int depth) {
    return entries(out, depth, [](const std::string&, serde::Node&& node) -> std::optional<JsonMap> {
      auto* mapping = std::get_if<serde::Mapping>(&node.value);
      if (mapping == nullptr) return std::nullopt;
      return json_map_from_mapping(std::move(*mapping));
    });
  }

  bool ports(StringMap<InstancePort>& out, int depth) {
    return entries(out, depth, [](const std::string&, serde::Node&& node) -> std::optional<InstancePort> {
      auto port = instance_port_from_node(std::move(node));
      if (!port) return std::nullopt;
      return std::move(*port);
    });
  }

  // Keys are ports too: a repeat is the same port however it is spaced.
  bool connections(PortMap& out, int depth) {
    PortMap map;
    const bool read = reader_.members(depth, [&](std::string& key, serde::Mark, ValueAt& at) {
      serde::Member member{std::move(key), {}, {}};
      if (!reader_.value(at, member.value)) return false;
      auto from = instance_port_from_key(member);
      if (!from) return false;
      auto to = instance_port_from_node(std::move(member.value));
      if (!to) return false;
      map.insert_or_assign(std::move(*from), std::move(*to));
      return true;
    });
    if (read) out = std::move(map);
    return read;
  }
};

}  // namespace

std::optional<Netlist> read_netlist_yaml_direct(std::string_view text) { return DirectReader(text).flat(); }

std::optional<RecursiveNetlist> read_recursive_netlist_yaml_direct(std::string_view text) {
  return DirectReader(text).recursive();
}

}  // namespace kavro::pm
