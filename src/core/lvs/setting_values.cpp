/*
 * Puts layout cell variant values into the schematic's JSON value model and compares two such
 * values. to_json_value recurses through lists and maps, and it writes non-text map keys through
 * setting_value_text. setting_values_agree applies a relative tolerance to numbers and otherwise
 * recurses or compares exactly.
 */
#include "core/lvs/setting_values.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "serde/serde.hpp"

namespace kavro {
namespace {

// Merges several lambdas into one visitor for std::visit.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// A map key as object key: text as it is, anything else by its compact JSON text.
std::string key_text(const VariantValue& key) {
  if (const auto* text = std::get_if<std::string>(&key.value)) return *text;
  return setting_value_text(to_json_value(key));
}

// Only the three numeric alternatives count, so a boolean is never read as 0 or 1.
std::optional<double> number_of(const pm::JsonValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value.value)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value.value)) return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&value.value)) return *d;
  return std::nullopt;
}

bool is_integer(const pm::JsonValue& value) {
  return std::holds_alternative<std::int64_t>(value.value) || std::holds_alternative<std::uint64_t>(value.value);
}

// x == y also covers equal infinities. Otherwise the gap is measured against the larger magnitude:
// 100 and 100.5 with tolerance 0.01 give 0.5 <= 1.0, so they agree. 0 and 1e-12 agree only when
// the tolerance is at least 1, so a zero matches only a zero under any smaller tolerance.
bool numbers_agree(const pm::JsonValue& a, const pm::JsonValue& b, double x, double y, double relative_tolerance) {
  // Two integers are equal exactly, also beyond the 53 bits a double holds.
  if (is_integer(a) && is_integer(b) && a == b) return true;
  if (x == y) return true;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;  // NaN never agrees, infinities only with themselves
  return std::fabs(x - y) <= relative_tolerance * std::fmax(std::fabs(x), std::fabs(y));
}

}  // namespace

// Dispatches on the variant's alternative and recurses into lists and maps.
pm::JsonValue to_json_value(const VariantValue& value) {
  return std::visit(Overloaded{
                        [](const VariantNil&) { return pm::JsonValue{nullptr}; },
                        [](bool b) { return pm::JsonValue{b}; },
                        [](std::int64_t i) { return pm::JsonValue{i}; },
                        [](std::uint64_t u) {
                          // Small unsigned numbers read like any integer.
                          if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return pm::JsonValue{static_cast<std::int64_t>(u)};
                          return pm::JsonValue{u};
                        },
                        [](double d) { return pm::JsonValue{d}; },
                        [](const std::string& s) { return pm::JsonValue{s}; },
                        [](const VariantList& list) {
                          pm::JsonList out;
                          out.reserve(list.size());
                          for (const VariantValue& item : list) out.push_back(to_json_value(item));
                          return pm::JsonValue{std::move(out)};
                        },
                        [](const VariantMap& map) {
                          pm::JsonObject out;
                          for (const VariantEntry& entry : map) out.insert_or_assign(key_text(entry.key), to_json_value(entry.value));
                          return pm::JsonValue{std::move(out)};
                        },
                        [](const VariantObject& object) {
                          return pm::JsonValue{"[" + object.type + ":" + object.text + "]"};
                        },
                    },
                    value.value);
}

// If either side is a number, both must be numbers, so 1 against "1" disagrees. Lists need equal
// length and objects need equal size, then every element or entry must agree under the same rules.
bool setting_values_agree(const pm::JsonValue& a, const pm::JsonValue& b, double relative_tolerance) {
  const auto x = number_of(a);
  const auto y = number_of(b);
  if (x || y) return x && y && numbers_agree(a, b, *x, *y, relative_tolerance);
  if (const auto* list_a = std::get_if<pm::JsonList>(&a.value)) {
    const auto* list_b = std::get_if<pm::JsonList>(&b.value);
    if (!list_b || list_a->size() != list_b->size()) return false;
    for (std::size_t i = 0; i < list_a->size(); ++i)
      if (!setting_values_agree((*list_a)[i], (*list_b)[i], relative_tolerance)) return false;
    return true;
  }
  if (const auto* object_a = std::get_if<pm::JsonObject>(&a.value)) {
    const auto* object_b = std::get_if<pm::JsonObject>(&b.value);
    if (!object_b || object_a->size() != object_b->size()) return false;
    // Both sorted by key: walk them together.
    for (auto it = object_a->begin(), jt = object_b->begin(); it != object_a->end(); ++it, ++jt)
      if (it->first != jt->first || !setting_values_agree(it->second, jt->second, relative_tolerance)) return false;
    return true;
  }
  return a == b;  // null, booleans and text
}

// Serialises through the serde node form.
std::string setting_value_text(const pm::JsonValue& value) { return serde::write_json_compact(pm::to_node(value)); }

}  // namespace kavro
