// JSON text straight into schematic records. The reader follows the record readers of io.cpp and
// record.cpp rule for rule on what they accept, and gives up (nullopt) on everything else, so that
// every error is found and worded by the tree path alone. It keeps no positions: it never reports.
#include "schematic/json_records.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "schematic/io.hpp"
#include "serde/json_scan.hpp"
#include "serde/serde.hpp"

namespace kavro::pm {

namespace {

using namespace serde::json_scan;

constexpr std::array<std::string_view, 6> kSectionKeys = {"instances", "connections", "routes",
                                                          "nets",      "ports",       "placements"};

// Index of `key` in `fields`, or N when it is none of them.
template <std::size_t N>
std::size_t field_index(const std::array<std::string_view, N>& fields, std::string_view key) {
  std::size_t field = 0;
  while (field < N && fields[field] != key) ++field;
  return field;
}

class DirectReader {
 public:
  DirectReader(std::string_view text, bool keep_settings)
      : p_(text.data()), end_(text.data() + text.size()), keep_settings_(keep_settings) {
    if (text.starts_with("\xEF\xBB\xBF")) p_ += 3;  // as the tree reader skips it
  }

  std::optional<RecursiveNetlist> read() {
    skip_blanks();
    RecursiveNetlist netlists;
    Netlist flat;
    bool first = true;
    bool is_flat = false;
    const bool read = object([&](std::string& key) {
      // The first key decides the shape, as is_flat_netlist_node does.
      if (first) {
        first = false;
        is_flat = std::find(kSectionKeys.begin(), kSectionKeys.end(), key) != kSectionKeys.end();
      }
      if (is_flat) return netlist_member(flat, key);
      Netlist netlist;
      if (!this->netlist(netlist)) return false;
      netlists.insert_or_assign(std::move(key), std::move(netlist));
      return true;
    });
    if (!read) return std::nullopt;
    skip_blanks();
    if (p_ != end_) return std::nullopt;
    if (is_flat) netlists.insert_or_assign(std::string(kFlatNetlistName), std::move(flat));
    return netlists;
  }

 private:
  const char* p_;
  const char* const end_;
  const bool keep_settings_;  // else every instance's settings are checked and left empty
  std::string scratch_;       // the strings of values that are skipped
  std::size_t depth_ = 0;  // open containers, limited as the tree reader limits them
  // Members of a settings or placement map before they go into it (such maps do not nest).
  std::vector<std::pair<std::string, JsonValue>> members_;

  void skip_blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool at(char c) const { return p_ != end_ && *p_ == c; }

  bool open() {
    if (depth_ >= serde::max_depth) return false;
    ++depth_;
    ++p_;
    skip_blanks();
    return true;
  }

  // A container from `open_bracket` to `close_bracket` at p_: `item()` reads each item (p_ at it),
  // items separated by commas.
  template <class Item>
  bool container(char open_bracket, char close_bracket, Item&& item) {
    if (!at(open_bracket) || !open()) return false;
    if (!at(close_bracket)) {
      for (;;) {
        if (!item()) return false;
        skip_blanks();
        if (!at(',')) break;
        ++p_;
        skip_blanks();
      }
      if (!at(close_bracket)) return false;
    }
    ++p_;
    --depth_;
    return true;
  }

  // An object at p_: `member(key)` reads each member's value (p_ at it) and may take the key.
  template <class Member>
  bool object(Member&& member) {
    std::string key;
    return container('{', '}', [&] {
      if (!string(key)) return false;
      skip_blanks();
      if (!at(':')) return false;
      ++p_;
      skip_blanks();
      return member(key);
    });
  }

  // An array at p_: `element()` reads each element (p_ at it).
  template <class Element>
  bool array(Element&& element) {
    return container('[', ']', element);
  }

  bool string(std::string& out) {
    if (!at('"')) return false;
    ScannedString scanned;
    bool decoded = false;  // escapes were decoded into `out`
    const auto into_out = [&]() -> std::string& {
      decoded = true;
      return out;
    };
    if (!scan_string(p_, end_, into_out, scanned)) return false;
    if (!decoded) out.assign(scanned.bytes.data(), scanned.bytes.size());
    p_ = scanned.next;
    return true;
  }

  bool literal(std::string_view word) { return scan_literal(p_, end_, word); }

  // Any value, as json_from_node makes it from the tree's node.
  bool value(JsonValue& out) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': {
        JsonObject object;
        const bool read = this->object([&](std::string& key) {
          JsonValue item;
          if (!value(item)) return false;
          object.insert_or_assign(std::move(key), std::move(item));  // a repeated key: the last wins
          return true;
        });
        if (read) out.value = std::move(object);
        return read;
      }
      case '[': {
        JsonList list;
        const bool read = array([&] { return value(list.emplace_back()); });
        if (read) out.value = std::move(list);
        return read;
      }
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out.value = std::move(text);
        return true;
      }
      case 't': return literal("true") && (out.value = true, true);
      case 'f': return literal("false") && (out.value = false, true);
      case 'n': return literal("null") && (out.value = nullptr, true);
      default: break;
    }
    if (*p_ != '-' && !is_digit(*p_)) return false;
    ScannedNumber number;
    if (scan_number(p_, end_, number) != NumberScan::ok) return false;
    if (number.kind == ScannedNumber::integer) out.value = number.as.integer;
    else if (number.kind == ScannedNumber::unsigned_integer) out.value = number.as.unsigned_integer;
    else out.value = number.as.real;
    return true;
  }

  // Any value, accepted exactly as value() accepts it, and kept nowhere.
  bool skip_value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object([&](std::string&) { return skip_value(); });
      case '[': return array([&] { return skip_value(); });
      case '"': return string(scratch_);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: break;
    }
    if (*p_ != '-' && !is_digit(*p_)) return false;
    ScannedNumber number;
    return scan_number(p_, end_, number) == NumberScan::ok;
  }

  bool instance_port(InstancePort& out) {
    std::string text;
    if (!string(text)) return false;
    auto port = instance_port_from_str(text);
    if (!port) return false;
    out = std::move(*port);
    return true;
  }

  // An object's members, in order and repeats kept, into members_.
  bool members() {
    members_.clear();
    return object([&](std::string& key) {
      auto& member = members_.emplace_back(std::move(key), JsonValue{});
      return value(member.second);
    });
  }

  // A map of values in insertion order (json_map_from_mapping): a repeated key keeps its first
  // position and takes the last value.
  bool json_map(JsonMap& out) {
    if (!members()) return false;
    JsonMap map;
    map.reserve(members_.size());
    for (auto& [key, item] : members_) map.insert_or_assign(std::move(key), std::move(item));
    out = std::move(map);
    return true;
  }

  // An instance's settings (sorted_settings): sorted by key, a repeated key keeps its last value.
  bool settings(JsonMap& out) {
    if (!members()) return false;
    std::stable_sort(members_.begin(), members_.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    JsonMap map;
    map.reserve(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i + 1 < members_.size() && members_[i + 1].first == members_[i].first) continue;  // a later one wins
      map.insert_or_assign(std::move(members_[i].first), std::move(members_[i].second));
    }
    out = std::move(map);
    return true;
  }

  // An instance's array: rare, and read leniently by rules of its own, so its text goes through the
  // tree path's reader of arrays (an error there is left to the tree path too).
  bool instance_array(std::optional<Array>& out) {
    const char* const start = p_;
    if (!skip_value()) return false;
    auto node = serde::read_json(std::string_view(start, static_cast<std::size_t>(p_ - start)));
    if (!node) return false;
    auto array = array_from_node(*node);
    if (!array) return false;
    out = *array;
    return true;
  }

  // An instance: a component name, or a map whose keys occur once each (a repeat is left to the
  // tree path, where the last occurrence wins).
  bool instance(Instance& out) {
    if (at('"')) return string(out.component);
    static constexpr std::array<std::string_view, 4> kFields = {"component", "settings", "array", "virtual"};
    std::array<bool, 4> seen{};
    const bool read = object([&](std::string& key) {
      const std::size_t field = field_index(kFields, key);
      if (field == kFields.size()) return skip_value();
      if (seen[field]) return false;
      seen[field] = true;
      switch (field) {
        case 0: return string(out.component);
        case 1: return keep_settings_ ? settings(out.settings) : at('{') && skip_value();
        case 2: return instance_array(out.array);
        default: {
          JsonValue flag;
          if (!value(flag)) return false;
          if (const auto* set = std::get_if<bool>(&flag.value)) out.is_virtual = *set;  // anything else: ignored
          return true;
        }
      }
    });
    return read && seen[0];
  }

  // A record of N fields (read_record): from a map with each known key once (others ignored), or
  // positionally from a sequence of at most N values.
  template <std::size_t N, class ReadField>
  bool record(const std::array<std::string_view, N>& fields, ReadField&& read_field) {
    if (at('[')) {
      std::size_t index = 0;
      return array([&] { return index < N && read_field(index++); });
    }
    std::array<bool, N> seen{};
    return object([&](std::string& key) {
      const std::size_t field = field_index(fields, key);
      if (field == N) return skip_value();
      if (seen[field]) return false;
      seen[field] = true;
      return read_field(field);
    });
  }

  bool bundle(Bundle& out) {
    static constexpr std::array<std::string_view, 3> kFields = {"links", "routing_strategy", "settings"};
    return record(kFields, [&](std::size_t field) {
      if (field == 0) return port_map(out.links);
      if (field == 1) return string(out.routing_strategy);
      return json_map(out.settings);
    });
  }

  bool net(Net& out) {
    static constexpr std::array<std::string_view, 2> kFields = {"p1", "p2"};
    return record(kFields, [&](std::size_t field) { return instance_port(field == 0 ? out.p1 : out.p2); });
  }

  bool port_map(PortMap& out) {
    PortMap map;
    const bool read = object([&](std::string& key) {
      auto from = instance_port_from_str(key);
      if (!from) return false;
      InstancePort to;
      if (!instance_port(to)) return false;
      map.insert_or_assign(std::move(*from), std::move(to));
      return true;
    });
    if (read) out = std::move(map);
    return read;
  }

  // A map of name -> record, each read by `read_entry`; a repeated name keeps its first position.
  template <class Entry, class ReadEntry>
  bool named(StringMap<Entry>& out, ReadEntry&& read_entry) {
    StringMap<Entry> map;
    const bool read = object([&](std::string& key) {
      Entry entry;
      if (!read_entry(entry)) return false;
      map.insert_or_assign(std::move(key), std::move(entry));
      return true;
    });
    if (read) out = std::move(map);
    return read;
  }

  bool nets(std::vector<Net>& out) {
    std::vector<Net> nets;
    const bool read = array([&] { return net(nets.emplace_back()); });
    if (read) out = std::move(nets);
    return read;
  }

  // One member of a netlist; a section given twice is the later one.
  bool netlist_member(Netlist& netlist, std::string& key) {
    if (key == "instances") return named(netlist.instances, [&](Instance& entry) { return instance(entry); });
    if (key == "connections") return port_map(netlist.connections);
    if (key == "routes") return named(netlist.routes, [&](Bundle& entry) { return bundle(entry); });
    if (key == "nets") return nets(netlist.nets);
    if (key == "ports") return named(netlist.ports, [&](InstancePort& entry) { return instance_port(entry); });
    if (key == "placements") return named(netlist.placements, [&](JsonMap& entry) { return json_map(entry); });
    if (key == "_extra") return skip_value();
    JsonValue item;
    if (!value(item)) return false;
    netlist.extra.insert_or_assign(std::move(key), std::move(item));
    return true;
  }

  bool netlist(Netlist& out) {
    return object([&](std::string& key) { return netlist_member(out, key); });
  }
};

}  // namespace

std::optional<RecursiveNetlist> read_schematic_json_direct(std::string_view text, bool keep_settings) {
  return DirectReader(text, keep_settings).read();
}

}  // namespace kavro::pm
