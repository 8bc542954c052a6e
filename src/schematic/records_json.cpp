// Schematic records written as compact JSON straight from the records, in to_node's key order and
// with the tree writer's spelling of every value: the same bytes as write_json_compact(to_node(x)),
// without a document tree of the whole schematic in between.
#include <charconv>
#include <iterator>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/parallel_chunks.hpp"
#include "schematic/io.hpp"
#include "serde/serde.hpp"

namespace kavro::pm {

namespace {

// Appends compact JSON for a netlist or a set of netlists to out. first_ tracks whether the
// innermost open container has a member yet: open sets it, every value writer clears it, and comma
// (and so key) writes ',' only when it is clear. Trace for [1,2]: open sets it, the first comma
// writes nothing, 1 clears it, the second comma writes ',', then 2 and the closing bracket.
class CompactWriter {
 public:
  std::string out;

  // Each circuit name becomes a key whose value is that netlist's object, in the map's stored
  // order.
  void netlists(const RecursiveNetlist& netlists) {
    open('{');
    for (const auto& [name, netlist] : netlists) {
      key(name);
      this->netlist(netlist);
    }
    close('}');
  }

  // Key order: instances, then connections, routes and nets only when non-empty, ports always,
  // placements only when non-empty, then the extra keys in their stored order; instances and ports
  // are written even when empty.
  void netlist(const Netlist& netlist) {
    open('{');
    key("instances");
    map(netlist.instances, [](CompactWriter& w, const Instance& instance) { w.instance(instance); });
    if (!netlist.connections.empty()) {
      key("connections");
      port_map(netlist.connections);
    }
    if (!netlist.routes.empty()) {
      key("routes");
      map(netlist.routes, [](CompactWriter& w, const Bundle& bundle) { w.bundle(bundle); });
    }
    if (!netlist.nets.empty()) {
      key("nets");
      open('[');
      // Nets go through items, so a long list may be split; each item writes its own comma because
      // a chunk may start in the middle of the list.
      items(netlist.nets.size(), [&](CompactWriter& w, std::size_t i) {
        const Net& net = netlist.nets[i];
        w.comma();
        w.open('{');
        w.key("p1");
        w.port(net.p1);
        w.key("p2");
        w.port(net.p2);
        w.close('}');
      });
      close(']');
    }
    key("ports");
    map(netlist.ports, [](CompactWriter& w, const InstancePort& value) { w.port(value); });
    if (!netlist.placements.empty()) {
      key("placements");
      map(netlist.placements, [](CompactWriter& w, const JsonMap& entry) { w.json_map(entry); });
    }
    for (const auto& [name, value] : netlist.extra) {
      key(name);
      json(value);
    }
    close('}');
  }

 private:
  // Whether the container just opened has no member yet (no comma before the first).
  bool first_ = true;
  bool split_ = true;  // whether large containers may be written on both cores (not inside a chunk)

  void open(char bracket) {
    out += bracket;
    first_ = true;
  }
  void close(char bracket) {
    out += bracket;
    // A closed container counts as a written value, so the parent's next member gets a comma.
    first_ = false;
  }
  void comma() {
    if (!first_) out += ',';
    first_ = true;
  }
  void key(std::string_view name) {
    comma();
    serde::append_json_string(out, name);
    out += ':';
  }
  void string(std::string_view text) {
    serde::append_json_string(out, text);
    first_ = false;
  }
  template <class Integer>
  void integer(Integer value) {
    // 24 bytes hold any 64-bit integer: the longest, INT64_MIN, takes 20 characters with its sign;
    // ptr marks the end of the digits.
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    first_ = false;
  }
  void real(double value) {
    serde::append_json_float(out, value);
    first_ = false;
  }
  void literal(std::string_view word) {
    out += word;
    first_ = false;
  }

  // Items [0, count) of one container, each written by write(writer, i) after the comma it needs: a
  // large container (a chip's instances, placements or nets) in chunks on both cores, each chunk
  // into a text of its own, joined in order.
  template <class WriteItem>
  void items(std::size_t count, WriteItem&& write) {
    if (!split_ || count < 2 * kParallelChunk) {
      for (std::size_t i = 0; i < count; ++i) write(*this, i);
      return;
    }
    append_in_chunks(out, count, [&](std::size_t begin, std::size_t end, std::string& part) {
      CompactWriter chunk;
      chunk.split_ = false;
      // Only the chunk starting at item 0 may begin without a comma, and only when the container
      // had no member before; every other chunk starts with ','.
      chunk.first_ = begin == 0 && first_;
      for (std::size_t i = begin; i < end; ++i) write(chunk, i);
      part = std::move(chunk.out);
    });
    // The chunks wrote through writers of their own, so this writer's flag is cleared here.
    first_ = false;
  }

  template <class Map, class WriteValue>
  void map(const Map& entries, WriteValue&& write_value) {
    open('{');
    using Category = typename std::iterator_traits<typename Map::const_iterator>::iterator_category;
    // Maps with random-access iterators can be indexed by position and so split into chunks;
    // others, such as the std::map of a JsonObject, are written in order on this thread.
    if constexpr (std::is_base_of_v<std::random_access_iterator_tag, Category>) {
      items(entries.size(), [&](CompactWriter& w, std::size_t i) {
        const auto& [name, value] = *(entries.begin() + static_cast<std::ptrdiff_t>(i));
        w.key(name);
        write_value(w, value);
      });
    } else {
      for (const auto& [name, value] : entries) {
        key(name);
        write_value(*this, value);
      }
    }
    close('}');
  }

  void port(const InstancePort& value) { string(to_string(value)); }

  void port_map(const PortMap& ports) {
    open('{');
    for (const auto& [from, to] : ports) {
      key(to_string(from));
      port(to);
    }
    close('}');
  }

  void json_map(const JsonMap& entries) {
    map(entries, [](CompactWriter& w, const JsonValue& value) { w.json(value); });
  }

  void json(const JsonValue& value) {
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            literal("null");
          } else if constexpr (std::is_same_v<T, bool>) {
            literal(v ? "true" : "false");
          } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
            // Both integer alternatives go out as plain decimal digits.
            integer(v);
          } else if constexpr (std::is_same_v<T, double>) {
            real(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            string(v);
          } else if constexpr (std::is_same_v<T, JsonList>) {
            open('[');
            for (const JsonValue& item : v) {
              comma();
              json(item);
            }
            close(']');
          } else {
            // Objects come out in the JsonObject's sorted key order.
            map(v, [](CompactWriter& w, const JsonValue& item) { w.json(item); });
          }
        },
        value.value);
  }

  void instance(const Instance& instance) {
    open('{');
    key("component");
    string(instance.component);
    key("settings");
    json_map(instance.settings);
    // array is written only when present and virtual only when true, while settings is written
    // even when empty.
    if (instance.array) {
      const Array& array = *instance.array;
      key("array");
      open('{');
      key("columns");
      integer(array.columns);
      key("rows");
      integer(array.rows);
      key("column_pitch");
      // The pitches are stored as float and pass through widen_float before being written as
      // doubles.
      real(widen_float(array.column_pitch));
      key("row_pitch");
      real(widen_float(array.row_pitch));
      close('}');
    }
    if (instance.is_virtual) {
      key("virtual");
      literal("true");
    }
    close('}');
  }

  void bundle(const Bundle& bundle) {
    open('{');
    key("links");
    port_map(bundle.links);
    key("routing_strategy");
    string(bundle.routing_strategy);
    key("settings");
    json_map(bundle.settings);
    close('}');
  }
};

}  // namespace

std::string to_json_compact(const Netlist& netlist) {
  CompactWriter writer;
  writer.netlist(netlist);
  // The text is moved out of the writer, which ends with the call.
  return std::move(writer.out);
}

std::string to_json_compact(const RecursiveNetlist& netlists) {
  CompactWriter writer;
  writer.netlists(netlists);
  return std::move(writer.out);
}

}  // namespace kavro::pm
