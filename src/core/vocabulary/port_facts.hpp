#pragma once
// What the layout records about one placed port beyond its place: the facts a connection check
// compares between two joined ports.
#include <optional>
#include <string>

namespace kavro {

// Each part may be unknown (the layout library did not record it).
struct PortFacts {
  std::optional<double> width;  // micrometres
  std::optional<std::string> cross_section;
  std::optional<std::string> port_type;
  bool operator==(const PortFacts&) const = default;
};

}  // namespace kavro
