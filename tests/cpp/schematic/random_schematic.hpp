/*
 * Generates random schematic trees from a single mt19937 seeded by the caller, so one seed and one
 * call sequence always reproduce the same documents. below and chance make every draw. name, port,
 * scalar and value make leaves and nested values. record, instance, array, bundle and netlist
 * assemble netlist-shaped mappings whose fields are shuffled, cut or given as sequences. document
 * returns either one netlist or a mapping of named netlists. edit changes a built tree, write
 * turns it into compact or pretty JSON, and damage breaks that text. Because all draws share the
 * engine, changing the number or order of draws changes everything generated after that point.
 */
#pragma once
// Random schematic documents built as trees, for the tests that hold a direct reader to the tree
// path: valid netlists of every record form, edits that repeat members or retype values, and (for
// JSON texts) damage to the written text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "serde/serde.hpp"

namespace kavro::pm {

class RandomSchematic {
 public:
  // `plain_names`: names and ports of printable ASCII only (what the block style of netlist tools
  // holds; a tab or another character needs an escape or libyaml).
  explicit RandomSchematic(std::uint32_t seed, bool plain_names = false) : rng_(seed), plain_names_(plain_names) {}

  // Uniform in [0, n-1]. Every caller passes a nonzero n, either a fixed size, a size plus one, or
  // a size already checked to be non-empty.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::string name() {
    // The names include a space, a quote, a backslash, a tab, an empty name, non-ASCII UTF-8, and
    // section words such as "instances" and "_extra". The list is small, so keys often repeat
    // within one mapping. Half the time a digit from 0 to 4 is appended, so "a" may become "a3".
    static const char* const kNames[] = {"a", "b", "u0_mmi", "x y", "\xC3\xA9", "q\"t", "back\\slash", "", "tab\t",
                                         "c", "_extra", "instances", "\xF0\x9F\x98\x80"};
    // Drops the tab and the non-ASCII names. Adds texts that YAML would read as something other
    // than a plain string: "true", "1.5", "~", "#", "k: v" and "- d".
    static const char* const kPlainNames[] = {"a", "b", "u0_mmi", "x y", "q\"t", "back\\slash", "", "c", "_extra",
                                              "instances", "it's", "- d", "true", "1.5", "k: v", "#", "~"};
    std::string text = plain_names_ ? kPlainNames[below(std::size(kPlainNames))] : kNames[below(std::size(kNames))];
    if (chance(0.5)) text += std::to_string(below(5));
    return text;
  }

  std::string port() {
    // The string literal is split after \xA0 because a hex escape would otherwise swallow the
    // following "c". That would turn the intended no-break space plus "c" into a single wrong
    // character.
    static const char* const kPorts[] = {"a,o1", " a , o2 ", "b,o1", "\xC2\xA0" "c,e1", "d,o1,x", ",", "u0_mmi,o3"};
    static const char* const kPlainPorts[] = {"a,o1", " a , o2 ", "b,o1", "c ,e1", "d,o1,x", ",", "u0_mmi,o3"};
    return plain_names_ ? kPlainPorts[below(std::size(kPlainPorts))] : kPorts[below(std::size(kPorts))];
  }

  serde::Node node(decltype(serde::Node::value) value) { return serde::Node{std::move(value), {}}; }

  // Each numbered case has a 1 in 10 chance, and the default case takes the remaining 4 in 10,
  // giving a string. Integers run from -1000 to 999, or take the int64 extremes. Unsigned values
  // run from 2^63 to 2^63+999, all above INT64_MAX. The floats include -0.0, the smallest
  // subnormal, and values near the double limits.
  serde::Node scalar() {
    switch (below(10)) {
      case 0: return node(serde::Null{});
      case 1: return node(chance(0.5));
      case 2: return node(static_cast<std::int64_t>(below(2000)) - 1000);
      case 3: return node(chance(0.5) ? INT64_MAX : INT64_MIN);
      case 4: return node(std::uint64_t{1} << 63 | below(1000));
      case 5: {
        static const double kFloats[] = {0.1, -0.0, 0.0, 1.5, 1e300, -2.5e-300, 5e-324, 123456.789, 2.0};
        return node(kFloats[below(std::size(kFloats))]);
      }
      default: return node(name());
    }
  }

  serde::Node value(int depth) {
    // At depth 0 or below the result is always a scalar. Otherwise it is a scalar 60% of the time,
    // a sequence of 0–3 values 20%, and a mapping of 0–3 members 20%. This keeps nesting at most
    // depth containers deep.
    if (depth <= 0 || chance(0.6)) return scalar();
    if (chance(0.5)) {
      serde::Sequence items;
      for (std::size_t i = below(4); i > 0; --i) items.push_back(value(depth - 1));
      return node(std::move(items));
    }
    return map_of([&] { return value(depth - 1); }, below(4));
  }

  template <class Make>
  serde::Node map_of(Make&& make, std::size_t size) {
    serde::Mapping members;
    for (std::size_t i = 0; i < size; ++i) members.push_back(serde::Member{name(), make(), {}});
    return node(std::move(members));
  }

  // Members of a record in a random order, or its leading fields as a sequence.
  serde::Node record(std::vector<serde::Member> fields, bool sequence_allowed) {
    // With probability 0.3 the record uses sequence form: the values of the first 0..size fields,
    // kept in the given order. Otherwise the fields are shuffled and a random prefix is kept,
    // which gives any subset in any order, possibly empty.
    if (sequence_allowed && chance(0.3)) {
      serde::Sequence items;
      const std::size_t count = below(fields.size() + 1);
      for (std::size_t i = 0; i < count; ++i) items.push_back(std::move(fields[i].value));
      return node(std::move(items));
    }
    std::shuffle(fields.begin(), fields.end(), rng_);
    fields.resize(below(fields.size() + 1));
    return node(serde::Mapping(fields.begin(), fields.end()));
  }

  serde::Node port_node() { return node(port()); }

  serde::Node port_map() {
    serde::Mapping members;
    for (std::size_t i = below(4); i > 0; --i) members.push_back(serde::Member{port(), port_node(), {}});
    return node(std::move(members));
  }

  serde::Node array() {
    // A count is usually an integer from 0 to 3, but sometimes the float 3.0. A pitch is usually a
    // quarter step from 0 to 24.75, but sometimes any scalar. One time in ten the whole array is
    // replaced by a scalar.
    const auto count = [&] { return chance(0.8) ? node(static_cast<std::int64_t>(below(4))) : node(3.0); };
    const auto pitch = [&] { return chance(0.8) ? node(static_cast<double>(below(100)) / 4) : scalar(); };
    serde::Node made = record({{"columns", count(), {}}, {"rows", count(), {}}, {"column_pitch", pitch(), {}},
                               {"row_pitch", pitch(), {}}},
                              true);
    return chance(0.9) ? std::move(made) : scalar();
  }

  serde::Node instance() {
    // One instance in five is only a component name given as a string.
    if (chance(0.2)) return node(name());
    std::vector<serde::Member> fields = {{"component", node(name()), {}},
                                         {"settings", map_of([&] { return value(2); }, below(4)), {}},
                                         {"array", array(), {}},
                                         {"virtual", chance(0.7) ? node(chance(0.5)) : scalar(), {}},
                                         {name() + "info", value(2), {}}};
    // sequence_allowed is false here, so the result is always a mapping. That makes the std::get
    // below hold.
    serde::Node made = record(std::move(fields), false);
    // the component is the one field an instance must have
    auto& members = std::get<serde::Mapping>(made.value);
    const bool has_component =
        std::any_of(members.begin(), members.end(), [](const serde::Member& m) { return m.key == "component"; });
    if (!has_component) members.push_back(serde::Member{"component", node(name()), {}});
    return made;
  }

  serde::Node bundle() {
    return record({{"links", port_map(), {}},
                   {"routing_strategy", node(name()), {}},
                   {"settings", map_of([&] { return value(2); }, below(3)), {}}},
                  true);
  }

  // The "nets" section starts as an empty sequence and is filled just below through index 3.
  serde::Node netlist() {
    std::vector<serde::Member> sections = {
        {"instances", map_of([&] { return instance(); }, below(5)), {}},
        {"connections", port_map(), {}},
        {"routes", map_of([&] { return bundle(); }, below(3)), {}},
        {"nets", node(serde::Sequence{}), {}},
        {"ports", map_of([&] { return port_node(); }, below(3)), {}},
        {"placements", map_of([&] { return map_of([&] { return scalar(); }, below(5)); }, below(3)), {}},
        {"_extra", value(3), {}},
        {name() + "_key", value(3), {}},
    };
    // This must run before the shuffle, because only until then is sections[3] the nets entry.
    auto& nets = std::get<serde::Sequence>(sections[3].value.value);
    for (std::size_t i = below(4); i > 0; --i)
      nets.push_back(record({{"p1", port_node(), {}}, {"p2", port_node(), {}}}, true));
    std::shuffle(sections.begin(), sections.end(), rng_);
    // The resize keeps 1 to 8 sections, so a netlist is never an empty mapping.
    sections.resize(1 + below(sections.size()));
    return node(serde::Mapping(sections.begin(), sections.end()));
  }

  serde::Node document() {
    // Half the time the result is a flat netlist. Otherwise it is a mapping of 0–3 named netlists,
    // which may be empty and may repeat names.
    if (chance(0.5)) return netlist();
    return map_of([&] { return netlist(); }, below(4));
  }

  // Every node of a tree (iteratively), for the edits.
  static std::vector<serde::Node*> nodes(serde::Node& root) {
    // A breadth-first worklist over the tree. The pointers are valid only until the tree changes.
    std::vector<serde::Node*> all{&root};
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (auto* items = std::get_if<serde::Sequence>(&all[i]->value))
        for (auto& item : *items) all.push_back(&item);
      if (auto* members = std::get_if<serde::Mapping>(&all[i]->value))
        for (auto& member : *members) all.push_back(&member.value);
    }
    return all;
  }

  // One edit of the tree: a member repeated (with its value or another), or a node's value retyped.
  void edit(serde::Node& root) {
    auto all = nodes(root);
    // Only this one pointer is used. It is dereferenced before the insert or assignment below,
    // which invalidates the other collected pointers.
    serde::Node& target = *all[below(all.size())];
    auto* members = std::get_if<serde::Mapping>(&target.value);
    // For a non-empty mapping, 60% of the time a member is copied, half the time given a new
    // value, and reinserted at any position including the end, so its key repeats. Otherwise the
    // chosen node, possibly the root, is replaced by a new random value.
    if (members && !members->empty() && chance(0.6)) {
      serde::Member copy = (*members)[below(members->size())];
      if (chance(0.5)) copy.value = value(2);
      members->insert(members->begin() + static_cast<std::ptrdiff_t>(below(members->size() + 1)), std::move(copy));
    } else {
      target = value(2);
    }
  }

  std::string write(const serde::Node& document) {
    return chance(0.5) ? serde::write_json_compact(document) : serde::write_json_pretty(document);
  }

  // A text with one byte changed, or cut short.
  std::string damage(std::string text) {
    if (text.empty()) return text;
    // A cut keeps 0 to size-1 bytes, so the text always gets shorter.
    if (chance(0.5)) return text.substr(0, below(text.size()));
    static const char kBytes[] = "{}[],:\"\\ 0-.eE\x01\xC3";
    // sizeof minus one leaves out the literal's terminating NUL. The replacement byte may match
    // the byte it replaces.
    text[below(text.size())] = kBytes[below(sizeof kBytes - 1)];
    return text;
  }

 private:
  std::mt19937 rng_;
  bool plain_names_;
};

}  // namespace kavro::pm
