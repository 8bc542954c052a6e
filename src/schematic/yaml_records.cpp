// YAML text straight into schematic records. The text is walked by the line reader of
// read_yaml_subset; the large maps of a netlist (the netlists themselves, instances, placements,
// connections, ports, and each instance's and placement's own fields) are walked member by member,
// and every value below them is read as the small node the tree would hold and handed to the tree
// path's own node readers. The records are thus the tree path's, while no tree of the whole text is
// ever built. Any decline of the line reader and any record error gives up (nullopt), so that the
// tree path words every error.
#include "schematic/yaml_records.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/background.hpp"
#include "schematic/io.hpp"
#include "schematic/record.hpp"
#include "serde/yaml_subset_reader.hpp"

namespace kavro::pm {

namespace {

using serde::SubsetReader;
using ValueAt = SubsetReader::ValueAt;

// Placements sections of this many entries and more, in texts of this many bytes and more, are
// read on a second thread.
constexpr std::size_t kPlacementsAhead = 20000;
constexpr std::size_t kPlacementsAheadBytes = std::size_t{1} << 20;

std::optional<StringMap<JsonMap>> read_section_placements(std::string_view text, int depth);

class DirectReader {
 public:
  // `threads`: whether a large section may be read on a second thread.
  explicit DirectReader(std::string_view text, bool threads = true) : reader_(text), threads_(threads) {}

  // The placements section that is the whole text (found by find_section), read at `depth`.
  std::optional<StringMap<JsonMap>> section_placements(int depth) {
    StringMap<JsonMap> map;
    if (!reader_.start_section() || !placements(map, depth) || !reader_.finished()) return std::nullopt;
    return map;
  }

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
  bool threads_;
  // Settings maps given by aliases, sorted, by the anchored node's serial.
  std::unordered_map<std::uint64_t, JsonMap> sorted_aliases_;
  // A value read and dropped or converted at once, and a placement's members before its map.
  serde::Node scratch_;
  std::vector<std::pair<std::string, JsonValue>> members_;

  // A netlist's mapping, whose first key starts the current line. A large placements section is
  // read on a second thread meanwhile (as the tree path reads it) and taken where the walk reaches it.
  bool netlist_members(Netlist& netlist, int depth) {
    std::optional<serde::SubsetReader::Section> section;
    std::optional<Background<std::optional<StringMap<JsonMap>>>> ahead;
    if (threads_ && reader_.bytes_left() >= kPlacementsAheadBytes) {
      section = reader_.find_section("placements");
      if (section && section->keys >= kPlacementsAhead) {
        ahead.emplace(std::function<std::optional<StringMap<JsonMap>>()>([begin = section->begin, end = section->end, depth] {
          return read_section_placements(std::string_view(begin, static_cast<std::size_t>(end - begin)), depth + 1);
        }));
      }
    }
    return reader_.members(depth, [&](std::string& key, serde::Mark, ValueAt& at) {
      if (reader_.block_mapping_below(at)) {
        if (ahead && key == "placements" && reader_.line_start() == section->begin) {
          auto read = std::move(ahead->get());
          ahead.reset();
          if (!read || !reader_.skip_section(*section)) return false;
          netlist.placements = std::move(*read);
          return true;
        }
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
    StringMap<Instance> map;
    map.reserve(reader_.lines_at_indent());
    const bool read = reader_.members(depth, [&](std::string& name, serde::Mark, ValueAt& at) {
      Instance entry;
      if (reader_.block_mapping_below(at)) {
        if (!instance_members(name, at.depth, entry)) return false;
      } else {
        serde::Node node;
        if (!reader_.value(at, node)) return false;
        auto instance = instance_from_node(std::move(node), name);
        if (!instance) return false;
        entry = std::move(*instance);
      }
      map.insert_or_assign(std::move(name), std::move(entry));
      return true;
    });
    if (read) out = std::move(map);
    return read;
  }

  // An instance's mapping, read as instance_from_node reads it: the last occurrence of each field
  // counts, other keys are read and left. Settings given by an alias are sorted once per anchored
  // node (schematic tools alias one settings map across many instances).
  bool instance_members(const std::string& name, int depth, Instance& out) {
    serde::Node component, array, is_virtual, settings;
    bool has_component = false, has_array = false, has_virtual = false;
    const JsonMap* aliased_settings = nullptr;  // the last settings, when an alias of a map
    bool has_settings = false;
    const bool read = reader_.members(depth, [&](std::string& key, serde::Mark, ValueAt& at) {
      if (key == "settings" && SubsetReader::is_alias(at)) {
        std::uint64_t serial = 0;
        const serde::Node* target = reader_.aliased(at, serial);
        if (target == nullptr) return false;
        has_settings = true;
        if (const auto* mapping = std::get_if<serde::Mapping>(&target->value)) {
          auto cached = sorted_aliases_.find(serial);
          if (cached == sorted_aliases_.end())
            cached = sorted_aliases_.emplace(serial, sorted_settings(serde::Mapping(*mapping))).first;
          aliased_settings = &cached->second;
        } else {
          aliased_settings = nullptr;
          settings.value = target->value;  // not a map: an error, unless a later settings replaces it
        }
        return true;
      }
      serde::Node* field = &scratch_;
      if (key == "component") field = &component, has_component = true;
      else if (key == "settings") field = &settings, has_settings = true, aliased_settings = nullptr;
      else if (key == "array") field = &array, has_array = true;
      else if (key == "virtual") field = &is_virtual, has_virtual = true;
      return reader_.value(at, *field);
    });
    if (!read || !has_component) return false;
    auto* component_text = std::get_if<std::string>(&component.value);
    if (component_text == nullptr) return false;
    out.component = std::move(*component_text);
    if (aliased_settings != nullptr) {
      out.settings = *aliased_settings;
    } else if (has_settings) {
      auto* mapping = std::get_if<serde::Mapping>(&settings.value);
      if (mapping == nullptr) return false;
      out.settings = sorted_settings(std::move(*mapping));
    }
    if (has_array) {
      auto array_read = array_from_node(array, name);
      if (!array_read) return false;
      out.array = *array_read;
    }
    if (has_virtual) {
      if (const auto* flag = std::get_if<bool>(&is_virtual.value)) out.is_virtual = *flag;
    }
    return true;
  }

  // A placement's mapping walked member by member: json_map_from_mapping's map, without the
  // mapping's vector of members.
  bool placements(StringMap<JsonMap>& out, int depth) {
    StringMap<JsonMap> map;
    map.reserve(reader_.lines_at_indent());
    const bool read = reader_.members(depth, [&](std::string& name, serde::Mark, ValueAt& at) {
      JsonMap entry;
      if (reader_.block_mapping_below(at)) {
        members_.clear();
        const bool walked = reader_.members(at.depth, [&](std::string& key, serde::Mark, ValueAt& value_at) {
          if (!reader_.value(value_at, scratch_)) return false;
          members_.emplace_back(std::move(key), json_from_node(std::move(scratch_)));
          return true;
        });
        if (!walked) return false;
        entry.reserve(members_.size());
        for (auto& [key, value] : members_) entry.insert_or_assign(std::move(key), std::move(value));
      } else {
        serde::Node node;
        if (!reader_.value(at, node)) return false;
        auto* mapping = std::get_if<serde::Mapping>(&node.value);
        if (mapping == nullptr) return false;
        entry = json_map_from_mapping(std::move(*mapping));
      }
      map.insert_or_assign(std::move(name), std::move(entry));
      return true;
    });
    if (read) out = std::move(map);
    return read;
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

// The placements section read ahead: its own text, its own reader.
std::optional<StringMap<JsonMap>> read_section_placements(std::string_view text, int depth) {
  return DirectReader(text, false).section_placements(depth);
}

}  // namespace

std::optional<Netlist> read_netlist_yaml_direct(std::string_view text) { return DirectReader(text).flat(); }

std::optional<RecursiveNetlist> read_recursive_netlist_yaml_direct(std::string_view text) {
  return DirectReader(text).recursive();
}

}  // namespace kavro::pm
