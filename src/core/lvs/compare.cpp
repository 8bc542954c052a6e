#include "core/lvs/compare.hpp"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <unordered_map>

#include "base/interrupt.hpp"
#include "base/parallel_chunks.hpp"
#include "base/union_find.hpp"
#include "core/lvs/schematic_pairs.hpp"

namespace kavro {

namespace {

NetError single_port_error(NetErrorKind kind, const pm::InstancePort& a, const pm::InstancePort& b) {
  return NetError{kind, {InstancePortRef{a}, InstancePortRef{b}}};
}

// The schematic's joined nets (two-pin nets sharing a port join), over the graph's port indices:
// joined(a, b) is SchematicNetPairs::contains for the ports at a and b, without hashing names.
// Schematic ports the layout does not use have no index; they are numbered after the graph's, by
// name, so that they still join the nets they sit on.
class SchematicJoins {
 public:
  SchematicJoins(const ConnectivityGraph& graph, const std::vector<pm::Net>& nets,
                 const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ends)
      : sets_(graph.ports.size()), on_net_(graph.ports.size(), 0) {
    std::unordered_map<pm::InstancePort, std::size_t, PortKeyHash, PortKeyEqual> unused;
    const auto id = [&](std::uint32_t index, const pm::InstancePort& port) -> std::size_t {
      if (index != ConnectivityGraph::kNone) {
        on_net_[index] = 1;
        return index;
      }
      const auto [it, added] = unused.try_emplace(port, sets_.size());
      if (added) sets_.add();
      return it->second;
    };
    for (std::size_t i = 0; i < nets.size(); ++i) {
      sets_.unite(id(ends[i].first, nets[i].p1), id(ends[i].second, nets[i].p2));
    }
    root_.resize(graph.ports.size());
    for (std::size_t i = 0; i < root_.size(); ++i) root_[i] = sets_.find(i);
  }

  // Read only: safe from several threads at once.
  bool joined(std::uint32_t a, std::uint32_t b) const {
    return a != b && on_net_[a] && on_net_[b] && root_[a] == root_[b];
  }

 private:
  UnionFind sets_;
  std::vector<char> on_net_;
  std::vector<std::size_t> root_;  // of each graph port, found once
};

}  // namespace

LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractionResult& layout,
                             const std::vector<pm::InstancePort>& open_ports, const ComponentPorts& component_ports) {
  const ConnectivityGraph graph = build_connectivity_graph(layout.netlist, component_ports, schematic);
  return compare_with_opens(schematic, layout, open_ports, graph);
}

LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractionResult& layout,
                             const std::vector<pm::InstancePort>& open_ports, const ConnectivityGraph& graph,
                             const std::vector<std::uint32_t>* schematic_slots) {
  const ExtractedNetlist& layout_netlist = layout.netlist;
  LvsResult result;

  const std::vector<std::uint32_t>* slots =
      schematic_slots && schematic_slots->size() == schematic.instances.size() ? schematic_slots : nullptr;
  // Instances: the schematic's, in its order; then the layout's that the schematic lacks (after the
  // nets, which decide which routing two-ports a path used).
  result.instance_errors = in_chunks<InstanceError>(
      schematic.instances.size(), [&](std::size_t begin, std::size_t end, std::vector<InstanceError>& errors) {
        for (std::size_t i = begin; i < end; ++i) {
          const auto& [name, component] = *(schematic.instances.begin() + static_cast<std::ptrdiff_t>(i));
          auto found = layout_netlist.instances.end();
          if (!slots) {
            found = layout_netlist.instances.find(name);
          } else if ((*slots)[i] != UINT32_MAX) {
            found = layout_netlist.instances.begin() + (*slots)[i];
          }
          if (found == layout_netlist.instances.end()) {
            errors.push_back(InstanceMissingInLayout{name, component});
          } else if (found->second != component) {
            errors.push_back(ComponentMismatch{name, component, found->second});
          }
        }
      });

  // Schematic nets the layout must realise, possibly through routing two-ports. Each end's port
  // index in the graph is kept: the schematic's joined nets are then built on indices.
  // Marked from both cores: a routing instance used by any path.
  std::vector<std::atomic<char>> used_routing(graph.instance_names.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> schematic_ends(schematic.nets.size());
  const auto instance_of = [&](const std::string& name) { return graph.instance_of(name); };
  std::vector<NetError> missing_in_layout = in_chunks<NetError>(
      schematic.nets.size(), [&](std::size_t begin, std::size_t end, std::vector<NetError>& errors) {
        std::vector<std::uint32_t> passed;
        auto ends_at = [&](std::uint32_t from, std::uint32_t to) {
          passed.clear();
          auto trace_end = graph.trace_index(from, passed);
          if (!trace_end || *trace_end != to) return false;
          for (std::uint32_t instance : passed) used_routing[instance].store(1, std::memory_order_relaxed);
          return true;
        };
        LastLookup first, second;
        for (std::size_t i = begin; i < end; ++i) {
          poll_interrupt();
          const pm::Net& net = schematic.nets[i];
          const std::uint32_t instance_a = first(net.p1.instance, instance_of);
          const std::uint32_t instance_b = second(net.p2.instance, instance_of);
          const std::uint32_t a = graph.index_of(instance_a, net.p1.port);
          const std::uint32_t b = graph.index_of(instance_b, net.p2.port);
          schematic_ends[i] = {a, b};
          // A port the layout does not use can neither start nor end a trace.
          const bool matched = instance_a != ConnectivityGraph::kNone && instance_b != ConnectivityGraph::kNone &&
                               graph.is_placed(instance_a) && graph.is_placed(instance_b) &&
                               a != ConnectivityGraph::kNone && b != ConnectivityGraph::kNone &&
                               (ends_at(a, b) || ends_at(b, a));
          if (!matched) errors.push_back(single_port_error(NetErrorKind::MissingInLayout, net.p1, net.p2));
        }
      });
  result.net_errors = std::move(missing_in_layout);

  // Layout connections between schematic instances that the schematic does not make. Sorted, so
  // the report is the same from run to run; only those the schematic lacks are sorted.
  const SchematicJoins joins(graph, schematic.nets, schematic_ends);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> layout_pairs =
      in_chunks<std::pair<std::uint32_t, std::uint32_t>>(
          graph.net_ports.size(),
          [&](std::size_t begin, std::size_t end, std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
            std::vector<std::uint32_t> passed;
            for (std::size_t i = begin; i < end; ++i) {
              poll_interrupt();
              const auto [p1, p2] = graph.net_ports[i];
              bool first_in_schematic = graph.in_schematic[graph.port_instance[p1]];
              if (!first_in_schematic && !graph.in_schematic[graph.port_instance[p2]]) continue;
              std::uint32_t start = first_in_schematic ? p1 : p2;
              passed.clear();
              auto trace_end = graph.trace_index(start, passed);
              if (!trace_end || !graph.in_schematic[graph.port_instance[*trace_end]]) continue;
              if (joins.joined(start, *trace_end)) continue;
              if (graph.ports[*trace_end] < graph.ports[start]) {
                pairs.emplace_back(*trace_end, start);
              } else {
                pairs.emplace_back(start, *trace_end);
              }
            }
          });
  auto by_ports = [&](const auto& x, const auto& y) {
    return std::tie(graph.ports[x.first], graph.ports[x.second]) < std::tie(graph.ports[y.first], graph.ports[y.second]);
  };
  std::sort(layout_pairs.begin(), layout_pairs.end(), by_ports);
  layout_pairs.erase(std::unique(layout_pairs.begin(), layout_pairs.end()), layout_pairs.end());
  for (const auto& [a, b] : layout_pairs) {
    result.net_errors.push_back(
        single_port_error(NetErrorKind::MissingInSchematic, graph.ports[a].to_port(), graph.ports[b].to_port()));
  }

  // Routing two-ports are the layout's business, used on a path or not.
  {
    std::uint32_t index = 0;
    for (const auto& [name, component] : layout_netlist.instances) {
      const std::uint32_t at = index++;
      if (graph.in_schematic[at] || graph.traversable[at] || used_routing[at].load(std::memory_order_relaxed)) continue;
      result.instance_errors.push_back(InstanceMissingInSchematic{name, component});
    }
  }

  // Top-level ports.
  for (const auto& [name, target] : schematic.ports) {
    auto found = layout_netlist.ports.find(name);
    if (found == layout_netlist.ports.end()) {
      result.port_errors.push_back(PortMissingInLayout{name, target});
    } else if (found->second != target) {
      result.port_errors.push_back(PortMismatch{name, target, found->second});
    }
  }
  for (const auto& [name, target] : layout_netlist.ports) {
    if (!schematic.ports.contains(name)) result.port_errors.push_back(PortMissingInSchematic{name, target});
  }

  result.open_errors.reserve(open_ports.size());
  for (const auto& port : open_ports) result.open_errors.push_back(OpenError{{port}});

  update_ok(result);
  return result;
}

}  // namespace kavro
