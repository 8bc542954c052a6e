/*
 * Turns a table of component names and their port lists into a serde mapping, one member per
 * component whose value is a sequence of its ports, with members sorted by name.
 */
#include "core/gds/port_table.hpp"

#include <algorithm>

namespace kavro {

serde::Node port_table_document(const ComponentPorts& table) {
  std::vector<const ComponentPorts::value_type*> entries;
  entries.reserve(table.size());
  for (const auto& entry : table) entries.push_back(&entry);
  // Sorting pointers to the entries orders the members without copying any port list.
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  serde::Mapping mapping;
  mapping.reserve(entries.size());
  for (const auto* entry : entries) {
    serde::Sequence ports;
    ports.reserve(entry->second.size());
    for (const auto& port : entry->second) ports.push_back(serde::Node{port, {}});
    mapping.push_back(serde::Member{entry->first, serde::Node{std::move(ports), {}}, {}});
  }
  return serde::Node{std::move(mapping), {}};
}

}  // namespace kavro
