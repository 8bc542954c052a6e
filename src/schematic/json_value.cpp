/*
 * Converts between document-tree nodes and JsonValue, each way in a copying and a moving form. One
 * template per direction visits the node's or value's variant and recurses into sequences and
 * mappings. The moving form moves strings, children and mapping keys out of the source, so the
 * source must not be read afterwards. Mappings read in keep the last value of a repeated key, and
 * values written back become mappings in the container's own iteration order, with the members'
 * third field left empty.
 */
#include "schematic/json_value.hpp"

#include <type_traits>
#include <utility>

namespace kavro::pm {

namespace {

template <class NodeRef>
JsonValue convert(NodeRef&& node) {
  // True when called with an rvalue; every recursive call passes the same choice on, so moving the
  // root moves the whole subtree.
  constexpr bool kMove = !std::is_lvalue_reference_v<NodeRef>;
  return std::visit(
      [](auto&& v) -> JsonValue {
        using T = std::decay_t<decltype(v)>;
        // serde::Null becomes the nullptr alternative, which to_node_impl turns back into
        // serde::Null.
        if constexpr (std::is_same_v<T, serde::Null>) {
          return JsonValue{nullptr};
        } else if constexpr (std::is_same_v<T, serde::Sequence>) {
          JsonList list;
          list.reserve(v.size());
          for (auto& item : v) {
            if constexpr (kMove) list.push_back(convert(std::move(item)));
            else list.push_back(convert(item));
          }
          return JsonValue{std::move(list)};
        } else if constexpr (std::is_same_v<T, serde::Mapping>) {
          JsonObject object;
          for (auto& member : v) {
            // A repeated key: the last occurrence wins.
            if constexpr (kMove) object.insert_or_assign(std::move(member.key), convert(std::move(member.value)));
            else object.insert_or_assign(member.key, convert(member.value));
          }
          return JsonValue{std::move(object)};
        } else if constexpr (std::is_same_v<T, std::string>) {
          if constexpr (kMove) return JsonValue{std::move(v)};
          else return JsonValue{v};
        } else {
          // Every other alternative (the scalars) goes into JsonValue as it is, so each must be a
          // type JsonValue can hold.
          return JsonValue{v};
        }
      },
      std::forward<NodeRef>(node).value);
}

template <class ValueRef>
serde::Node to_node_impl(ValueRef&& value) {
  constexpr bool kMove = !std::is_lvalue_reference_v<ValueRef>;
  serde::Node node;
  std::visit(
      [&node](auto&& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          node.value = serde::Null{};
        } else if constexpr (std::is_same_v<T, JsonList>) {
          serde::Sequence sequence;
          sequence.reserve(v.size());
          for (auto& item : v) {
            if constexpr (kMove) sequence.push_back(to_node_impl(std::move(item)));
            else sequence.push_back(to_node_impl(item));
          }
          node.value = std::move(sequence);
        } else if constexpr (std::is_same_v<T, JsonObject>) {
          serde::Mapping mapping;
          mapping.reserve(v.size());
          for (auto& [key, item] : v) {
            // The key is copied in both forms, because `v` is bound as an lvalue; only the item is
            // moved on the moving path.
            if constexpr (kMove) mapping.push_back(serde::Member{key, to_node_impl(std::move(item)), {}});
            else mapping.push_back(serde::Member{key, to_node_impl(item), {}});
          }
          node.value = std::move(mapping);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if constexpr (kMove) node.value = std::move(v);
          else node.value = v;
        } else {
          node.value = v;
        }
      },
      std::forward<ValueRef>(value).value);
  return node;
}

}  // namespace

JsonValue json_from_node(serde::Node&& node) { return convert(std::move(node)); }
JsonValue json_from_node(const serde::Node& node) { return convert(node); }

serde::Node to_node(const JsonValue& value) { return to_node_impl(value); }
serde::Node to_node(JsonValue&& value) { return to_node_impl(std::move(value)); }

// Insertion order is kept: with members a, b, a, the map holds a then b, and a has the second a's
// value.
JsonMap json_map_from_mapping(serde::Mapping&& mapping) {
  JsonMap map;
  map.reserve(mapping.size());
  for (auto& member : mapping) map.insert_or_assign(std::move(member.key), json_from_node(std::move(member.value)));
  return map;
}

serde::Node to_node(const JsonMap& map) {
  serde::Mapping mapping;
  mapping.reserve(map.size());
  for (const auto& [key, value] : map) mapping.push_back(serde::Member{key, to_node(value), {}});
  return serde::Node{std::move(mapping), {}};
}

}  // namespace kavro::pm
