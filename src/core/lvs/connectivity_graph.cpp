#include "core/lvs/connectivity_graph.hpp"

#include <algorithm>
#include <bit>
#include <unordered_set>

#include "base/hash.hpp"
#include "base/huge_pages.hpp"
#include "base/parallel_chunks.hpp"
#include "netlist/two_port.hpp"

namespace kavro {

namespace {

// Names of up to this many bytes (every real port name) are told apart by their word alone.
constexpr std::size_t kWordBytes = 7;

// A port name's length and first bytes in one integer, so that probing the table compares and
// hashes integers instead of reaching for the name's text.
std::uint64_t port_word(std::string_view port) {
  std::uint64_t word = std::min<std::size_t>(port.size(), 255);
  const std::size_t bytes = std::min(port.size(), kWordBytes);
  for (std::size_t i = 0; i < bytes; ++i) word |= std::uint64_t{static_cast<unsigned char>(port[i])} << (8 * (i + 1));
  return word;
}

std::uint64_t slot_hash(std::uint32_t instance, std::string_view port, std::uint64_t word) {
  // Longer names hash their whole text: many names sharing their first bytes must not share a slot.
  const std::uint64_t name = port.size() <= kWordBytes ? word : std::hash<std::string_view>{}(port);
  return hash_finish(hash_combine(name, instance));
}

// The table slot of (instance, port): the one holding it, or the free slot where it goes.
std::size_t slot_of(const ConnectivityGraph& graph, std::uint32_t instance, std::string_view port, std::uint64_t word) {
  const std::size_t mask = graph.port_slots.size() - 1;
  for (std::size_t slot = slot_hash(instance, port, word) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = graph.port_slots[slot];
    if (entry == 0) return slot;
    const std::uint32_t index = entry - 1;
    if (graph.port_instance[index] == instance && graph.port_words[index] == word &&
        (port.size() <= kWordBytes || graph.ports[index].port == port))
      return slot;
  }
}

}  // namespace

bool ConnectivityGraph::is_traversable(std::string_view instance) const {
  const std::uint32_t index = instance_of(instance);
  return index != kNone && traversable[index];
}

std::uint32_t ConnectivityGraph::instance_of(std::string_view name) const {
  if (auto found = layout->instances.find(name); found != layout->instances.end()) {
    return static_cast<std::uint32_t>(found - layout->instances.begin());
  }
  auto extra = extra_instances.find(name);
  return extra == extra_instances.end() ? kNone : extra->second;
}

std::uint32_t ConnectivityGraph::index_of(std::uint32_t instance, std::string_view port) const {
  if (instance == kNone || port_slots.empty()) return kNone;
  const std::uint32_t entry = port_slots[slot_of(*this, instance, port, port_word(port))];
  return entry == 0 ? kNone : entry - 1;
}

std::uint32_t ConnectivityGraph::index_of(const pm::InstancePort& port) const {
  return index_of(instance_of(port.instance), port.port);
}

namespace {

// Indices met on one trace: a short list while chains are short (most are a few two-ports), a
// hash set once they grow, so long chains stay linear.
struct SeenSet {
  static constexpr std::size_t kListLimit = 16;
  std::vector<std::uint32_t> list;
  std::unordered_set<std::uint32_t> set;

  bool insert(std::uint32_t value) {
    if (set.empty()) {
      if (std::find(list.begin(), list.end(), value) != list.end()) return false;
      list.push_back(value);
      if (list.size() > kListLimit) set.insert(list.begin(), list.end());
      return true;
    }
    return set.insert(value).second;
  }
};

}  // namespace

std::optional<std::uint32_t> ConnectivityGraph::trace_index(std::uint32_t start,
                                                            std::vector<std::uint32_t>& passed) const {
  if (start == kNone || partner[start] == kNone) return std::nullopt;
  SeenSet visited;
  visited.insert(start);
  SeenSet passed_instances;
  bool no_other_port = false;
  const ChainWalk<std::uint32_t> walk = walk_two_port_chain(
      partner[start], [&](std::uint32_t port) { return traversable[port_instance[port]] != 0; },
      [&](std::uint32_t port) {
        // A cycle of two-ports ends at the first port met twice.
        if (!visited.insert(port)) return false;
        const std::uint32_t instance = port_instance[port];
        if (passed_instances.insert(instance)) passed.push_back(instance);
        return true;
      },
      [&](std::uint32_t port) -> std::optional<std::uint32_t> {
        // The used ports of one instance are distinct ports, so "another name" is "another index".
        const std::uint32_t instance = port_instance[port];
        const auto used_begin = used_ports.begin() + used_offset[instance];
        const auto used_end = used_ports.begin() + used_offset[instance + 1];
        auto other = std::find_if(used_begin, used_end, [&](std::uint32_t used) { return used != port; });
        if (other == used_end) {
          no_other_port = true;
          return std::nullopt;
        }
        if (partner[*other] == kNone) return std::nullopt;  // the chain ends open here
        return partner[*other];
      });
  // A two-port that uses one port only leads nowhere; any other end is where the trace stops.
  if (no_other_port) return std::nullopt;
  return walk.at;
}

std::optional<TraceEnd> ConnectivityGraph::trace_path(const pm::InstancePort& start) const {
  std::vector<std::uint32_t> passed;
  auto end = trace_index(index_of(start), passed);
  if (!end) return std::nullopt;
  TraceEnd trace{ports[*end].to_port(), {}};
  trace.passed.reserve(passed.size());
  for (std::uint32_t instance : passed) trace.passed.emplace_back(instance_names[instance]);
  return trace;
}

ConnectivityGraph build_layout_graph(const ExtractedNetlist& layout,
                                     const std::vector<std::array<std::uint32_t, 2>>* net_instances) {
  ConnectivityGraph graph;
  graph.layout = &layout;
  const std::size_t placed = layout.instances.size();
  const std::size_t port_capacity = layout.nets.size() * 2 + layout.ports.size();
  graph.instance_names.reserve(placed);
  for (const auto& [name, component] : layout.instances) graph.instance_names.emplace_back(name);
  reserve_huge(graph.ports, port_capacity);
  reserve_huge(graph.port_instance, port_capacity);
  reserve_huge(graph.port_words, port_capacity);
  reserve_huge(graph.partner, port_capacity);
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, 2 * port_capacity));
  reserve_huge(graph.port_slots, slots);
  graph.port_slots.assign(slots, 0);

  auto instance_of = [&](const std::string& name) {
    std::uint32_t index = graph.instance_of(name);
    if (index != ConnectivityGraph::kNone) return index;
    index = static_cast<std::uint32_t>(graph.instance_names.size());
    graph.extra_instances.emplace(name, index);
    graph.instance_names.emplace_back(name);
    return index;
  };
  auto use_at = [&](const pm::InstancePort& port, std::uint32_t instance) {
    const std::uint64_t word = port_word(port.port);
    const std::size_t slot = slot_of(graph, instance, port.port, word);
    if (graph.port_slots[slot] != 0) return graph.port_slots[slot] - 1;
    const auto index = static_cast<std::uint32_t>(graph.ports.size());
    graph.port_slots[slot] = index + 1;
    graph.ports.push_back(PortView{port.instance, port.port});
    graph.port_instance.push_back(instance);
    graph.port_words.push_back(word);
    graph.partner.push_back(ConnectivityGraph::kNone);
    return index;
  };
  auto use = [&](const pm::InstancePort& port, LastLookup& last) { return use_at(port, last(port.instance, instance_of)); };
  const bool ends_known = net_instances && net_instances->size() == layout.nets.size();

  reserve_huge(graph.net_ports, layout.nets.size());
  LastLookup first, second, target;
  for (std::size_t i = 0; i < layout.nets.size(); ++i) {
    const pm::Net& net = layout.nets[i];
    std::uint32_t a = ends_known ? use_at(net.p1, (*net_instances)[i][0]) : use(net.p1, first);
    std::uint32_t b = ends_known ? use_at(net.p2, (*net_instances)[i][1]) : use(net.p2, second);
    graph.partner[a] = b;
    graph.partner[b] = a;
    graph.net_ports.emplace_back(a, b);
  }
  for (const auto& [name, port] : layout.ports) use(port, target);

  // Used ports per instance, each instance's in index order (first seen first).
  const std::size_t instances = graph.instance_names.size();
  graph.used_offset.assign(instances + 1, 0);
  for (std::uint32_t instance : graph.port_instance) ++graph.used_offset[instance + 1];
  for (std::size_t i = 0; i < instances; ++i) graph.used_offset[i + 1] += graph.used_offset[i];
  graph.used_ports.resize(graph.ports.size());
  {
    std::vector<std::uint32_t> fill(graph.used_offset.begin(), graph.used_offset.end() - 1);
    for (std::uint32_t port = 0; port < graph.ports.size(); ++port) {
      graph.used_ports[fill[graph.port_instance[port]]++] = port;
    }
  }

  return graph;
}

void add_schematic_flags(ConnectivityGraph& graph, const ComponentPorts& component_ports,
                         const ExtractedNetlist& schematic, const std::vector<char>* in_schematic) {
  const ExtractedNetlist& layout = *graph.layout;
  const std::size_t placed = layout.instances.size();
  if (in_schematic && in_schematic->size() != placed) in_schematic = nullptr;
  const std::size_t instances = graph.instance_names.size();
  // A listed component has the table's port count; any other placed instance the number of
  // distinct ports it uses. Names that only nets mention have no count.
  graph.traversable.assign(instances, 0);
  graph.in_schematic.assign(instances, 0);
  // Both cores: each instance's flags are its own.
  for_chunks(placed, [&](std::size_t begin, std::size_t end) {
    const std::string* last_component = nullptr;
    const std::vector<std::string>* listed = nullptr;
    for (std::size_t index = begin; index < end; ++index) {
      const auto& [name, component] = *(layout.instances.begin() + static_cast<std::ptrdiff_t>(index));
      const bool ours = in_schematic ? (*in_schematic)[index] != 0 : schematic.instances.contains(name);
      graph.in_schematic[index] = ours;
      // Placements of one component come in runs: reuse the last table lookup.
      if (!last_component || component != *last_component) {
        auto entry = component_ports.find(component);
        listed = entry == component_ports.end() ? nullptr : &entry->second;
        last_component = &component;
      }
      const std::size_t count = port_count(listed, graph.used_offset[index + 1] - graph.used_offset[index]);
      graph.traversable[index] = !ours && is_two_port(count);
    }
  });
  for (std::size_t i = placed; i < instances; ++i) graph.in_schematic[i] = schematic.instances.contains(graph.instance_names[i]);
}

ConnectivityGraph build_connectivity_graph(const ExtractedNetlist& layout, const ComponentPorts& component_ports,
                                           const ExtractedNetlist& schematic,
                                           const std::vector<std::array<std::uint32_t, 2>>* net_instances) {
  ConnectivityGraph graph = build_layout_graph(layout, net_instances);
  add_schematic_flags(graph, component_ports, schematic);
  return graph;
}

}  // namespace kavro
