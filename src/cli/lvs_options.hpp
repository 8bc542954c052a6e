#pragma once
// The LVS settings written on the command line: equivalent-port groups, short layers and connected
// layers. Malformed entries are dropped, some with a warning; only "auto" mixed with explicit
// groups is an error.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/lvs/lvs_config.hpp"

namespace kavro::cli {

// A layer written "layer,datatype": exactly two comma-separated pieces, each trimmed and read as a
// signed 32-bit decimal integer with an optional sign.
std::optional<LayerId> parse_layer(std::string_view text);

// --equivalent-ports entries: none is not given; the one entry "auto" (trimmed) is Auto; "auto"
// with anything else is the error; otherwise Explicit with one group per usable "component:p1,p2"
// entry; the error is an InvalidArgument. Warnings (without a line end) are appended to `warnings`.
Result<std::optional<EquivalentPorts>> equivalent_ports_from_args(
    const std::vector<std::string>& entries, std::vector<std::string>& warnings);

// --short-layer entries: none is not given; otherwise the readable ones, in order.
std::optional<std::vector<LayerId>> short_layers_from_args(const std::vector<std::string>& entries,
                                                           std::vector<std::string>& warnings);

// --connected-layers entries "l1,d1:l2,d2": none is not given; otherwise the readable ones, in order.
std::optional<std::vector<LayerPair>> connected_layers_from_args(const std::vector<std::string>& entries,
                                                                 std::vector<std::string>& warnings);

}  // namespace kavro::cli
