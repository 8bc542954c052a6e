// Schematic records written as compact JSON straight from the records, in to_node's key order and
// with the tree writer's spelling of every value: the same bytes as write_json_compact(to_node(x)),
// without a document tree of the whole schematic in between.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "schematic/io.hpp"
#include "serde/serde.hpp"

namespace kavro::pm {

namespace {

class CompactWriter {
 public:
  std::string out;

  void netlists(const RecursiveNetlist& netlists) {
    open('{');
    for (const auto& [name, netlist] : netlists) {
      key(name);
      this->netlist(netlist);
    }
    close('}');
  }

  void netlist(const Netlist& netlist) {
    open('{');
    key("instances");
    map(netlist.instances, [this](const Instance& instance) { this->instance(instance); });
    if (!netlist.connections.empty()) {
      key("connections");
      port_map(netlist.connections);
    }
    if (!netlist.routes.empty()) {
      key("routes");
      map(netlist.routes, [this](const Bundle& bundle) { this->bundle(bundle); });
    }
    if (!netlist.nets.empty()) {
      key("nets");
      open('[');
      for (const Net& net : netlist.nets) {
        comma();
        open('{');
        key("p1");
        port(net.p1);
        key("p2");
        port(net.p2);
        close('}');
      }
      close(']');
    }
    key("ports");
    map(netlist.ports, [this](const InstancePort& value) { port(value); });
    if (!netlist.placements.empty()) {
      key("placements");
      map(netlist.placements, [this](const JsonMap& entry) { json_map(entry); });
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

  void open(char bracket) {
    out += bracket;
    first_ = true;
  }
  void close(char bracket) {
    out += bracket;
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

  template <class Map, class WriteValue>
  void map(const Map& entries, WriteValue&& write_value) {
    open('{');
    for (const auto& [name, value] : entries) {
      key(name);
      write_value(value);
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
    map(entries, [this](const JsonValue& value) { json(value); });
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
            map(v, [this](const JsonValue& item) { json(item); });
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
    if (instance.array) {
      const Array& array = *instance.array;
      key("array");
      open('{');
      key("columns");
      integer(array.columns);
      key("rows");
      integer(array.rows);
      key("column_pitch");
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
  return std::move(writer.out);
}

std::string to_json_compact(const RecursiveNetlist& netlists) {
  CompactWriter writer;
  writer.netlists(netlists);
  return std::move(writer.out);
}

}  // namespace kavro::pm
