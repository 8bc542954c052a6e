/*
 * Compares document trees node by node and names a node's kind for messages. Both comparisons
 * share one loop that takes pairs of nodes from an explicit work list instead of recursing, so
 * deep nesting cannot exhaust the native stack. Mappings are compared member by member in stored
 * order, so the same keys in another order are unequal.
 */
#include <cmath>
#include <utility>
#include <vector>

#include "serde/serde.hpp"
#include "serde/yaml_subset.hpp"

namespace kavro::serde {

namespace {

bool same_mark(const Mark& a, const Mark& b) { return a.line == b.line && a.column == b.column; }

bool same(const Node& a, const Node& b, bool marks) {
  std::vector<std::pair<const Node*, const Node*>> todo{{&a, &b}};
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    // Equal variant indexes must be checked first: each std::get on y below relies on y holding
    // the same alternative as x.
    if (x->value.index() != y->value.index()) return false;
    if (marks && !same_mark(x->mark, y->mark)) return false;
    if (const auto* f = std::get_if<double>(&x->value)) {
      const double g = std::get<double>(y->value);
      // Under != a NaN never equals itself, so two NaNs are matched here instead; signbit then
      // separates 0.0 from -0.0, which == treats as equal.
      if (std::isnan(*f) || std::isnan(g)) {
        if (std::isnan(*f) != std::isnan(g)) return false;
      } else if (*f != g || std::signbit(*f) != std::signbit(g)) {
        return false;
      }
    } else if (const auto* s = std::get_if<Sequence>(&x->value)) {
      const auto& t = std::get<Sequence>(y->value);
      if (s->size() != t.size()) return false;
      for (std::size_t i = 0; i < s->size(); ++i) todo.emplace_back(&(*s)[i], &t[i]);
    } else if (const auto* m = std::get_if<Mapping>(&x->value)) {
      const auto& n = std::get<Mapping>(y->value);
      if (m->size() != n.size()) return false;
      for (std::size_t i = 0; i < m->size(); ++i) {
        if ((*m)[i].key != n[i].key) return false;
        if (marks && !same_mark((*m)[i].key_mark, n[i].key_mark)) return false;
        todo.emplace_back(&(*m)[i].value, &n[i].value);
      }
    } else if (const auto* v = std::get_if<bool>(&x->value)) {
      if (*v != std::get<bool>(y->value)) return false;
    } else if (const auto* i = std::get_if<std::int64_t>(&x->value)) {
      if (*i != std::get<std::int64_t>(y->value)) return false;
    } else if (const auto* u = std::get_if<std::uint64_t>(&x->value)) {
      if (*u != std::get<std::uint64_t>(y->value)) return false;
    } else if (const auto* str = std::get_if<std::string>(&x->value)) {
      if (*str != std::get<std::string>(y->value)) return false;
    }
  }
  return true;
}

}  // namespace

bool same_value(const Node& a, const Node& b) { return same(a, b, false); }
// The marks of nodes and of mapping keys must match as well.
bool same_document(const Node& a, const Node& b) { return same(a, b, true); }

const char* kind_name(const Node& node) {
  // Indexed by the variant alternative, so signed and unsigned integers both read "integer".
  static constexpr const char* names[] = {"null", "boolean", "integer", "integer", "float", "string", "sequence", "map"};
  return names[node.value.index()];
}

}  // namespace kavro::serde
