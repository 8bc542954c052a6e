#pragma once
// The two YAML readers behind read_yaml. Netlist files are large and written by tools in one plain
// block style, which a hand-written reader takes many times faster than libyaml; anything outside
// that style (or any error) goes to libyaml, which reads all of YAML and words every error.
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "serde/document.hpp"

namespace kavro::serde {

// The document of a text in the block style that netlist tools write, or nullopt for any text
// outside it. What it reads is ASCII without tabs or carriage returns: block mappings and sequences
// (sequences in a mapping may be indented or not), single-line plain scalars, single-quoted and
// escape-free double-quoted scalars, one-line flow sequences and mappings of those, anchors and
// aliases of values (copied within read_yaml's alias budgets), and comments. Anything else (tags,
// block or multi-line scalars, empty values, anchored or aliased keys, document markers, directives,
// complex keys, very deep nesting, any error) gives nullopt. A document read here is exactly what
// read_yaml_events gives, marks included.
std::optional<Node> read_yaml_subset(std::string_view text);

// Any YAML, through libyaml's event parser (what read_yaml does when read_yaml_subset declines).
std::expected<Node, ParseError> read_yaml_events(std::string_view text);

// Number of nodes, container levels and bytes of a tree (iterative): what the readers charge an
// anchored node and each of its aliases against the alias budgets. The bytes are the nodes' own
// size plus their strings and keys: what a copy allocates, give or take the allocator's slack.
void measure(const Node& root, std::size_t& size, std::size_t& height, std::size_t& bytes);

// Equal values as same_value has them, and every node and key at the same mark: what the two
// readers must agree on.
bool same_document(const Node& a, const Node& b);

}  // namespace kavro::serde
