#pragma once
// Instance ports as hash keys: owned pairs, and views into netlists or errors that outlive the
// table, hashed alike so a table keyed by owned ports can be searched with views.
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/hash.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// An ordered pair of instance ports.
using PortPair = std::pair<pm::InstancePort, pm::InstancePort>;

struct PortPairHash {
  std::size_t operator()(const PortPair& pair) const noexcept {
    const pm::InstancePortHash hash;
    return hash_combine(hash(pair.first), hash(pair.second));
  }
};
using PortPairSet = std::unordered_set<PortPair, PortPairHash>;

// A port by views into a netlist that outlives the view.
struct PortView {
  std::string_view instance;
  std::string_view port;

  auto operator<=>(const PortView&) const = default;
  pm::InstancePort to_port() const { return {std::string(instance), std::string(port)}; }
};

// Hashes and compares pm::InstancePort and PortView alike, so maps keyed by InstancePort can be
// searched with views.
struct PortKeyHash {
  using is_transparent = void;
  std::size_t operator()(const PortView& port) const noexcept {
    return hash_combine(std::hash<std::string_view>{}(port.instance), std::hash<std::string_view>{}(port.port));
  }
  std::size_t operator()(const pm::InstancePort& port) const noexcept { return (*this)(PortView{port.instance, port.port}); }
};
struct PortKeyEqual {
  using is_transparent = void;
  static PortView view(const PortView& port) { return port; }
  static PortView view(const pm::InstancePort& port) { return {port.instance, port.port}; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const PortView x = view(a), y = view(b);
    return x.instance == y.instance && x.port == y.port;
  }
};

// An ordered pair of port views.
using PortViewPair = std::pair<PortView, PortView>;
struct PortViewPairHash {
  std::size_t operator()(const PortViewPair& pair) const noexcept {
    return hash_combine(PortKeyHash{}(pair.first), PortKeyHash{}(pair.second));
  }
};
using PortViewPairSet = std::unordered_set<PortViewPair, PortViewPairHash>;

}  // namespace kavro
