/*
 * Reads schematic netlists from parsed JSON or YAML trees into Netlist records, and turns records
 * back into trees for the YAML and JSON writers. netlist_from_node walks a document's members in
 * order and dispatches each by key through read_netlist_member to a section reader that moves
 * strings and subtrees out of the node; a repeated key's later reading replaces the earlier one,
 * and the first error stops the reading. Arrays are read leniently except for their counts. A
 * large placements section may be read on a second thread by ConcurrentPlacements, its result
 * taken up at its place in the document. The YAML and schematic JSON entry points first try a
 * direct reader and fall back to reading through a tree.
 */
#include "schematic/io.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "schematic/json_records.hpp"
#include "schematic/yaml_records.hpp"
#include "serde/utf8.hpp"

namespace kavro::pm {

namespace {

// is_flat_netlist_node checks a document's first key against these: one of them means the document
// is a single netlist, anything else a map of named netlists.
constexpr std::array<std::string_view, 6> kSectionKeys = {"instances", "connections", "routes",
                                                          "nets",      "ports",       "placements"};

// Only for a result that holds an error: moves that error into an unexpected that converts to a
// result of another value type.
template <class T>
std::unexpected<ParseError> fail(ReadResult<T>& result) {
  return std::unexpected(std::move(result.error()));
}

// ---- Array: read leniently (a malformed array means "no array"), except for the counts ----

// "instance 'pads': " before an array message, when the instance's name is known.
std::string instance_prefix(std::string_view instance_name) {
  // An empty name gives no prefix, so the message starts with "array".
  return instance_name.empty() ? std::string() : "instance '" + serde::excerpt(instance_name) + "': ";
}

// A column or row count: a whole number from 0 to 2^64 - 1. A float with a whole value (2.0) is
// that number; anything else is an error, since dropping the array would silently change the
// circuit.
ReadResult<std::uint64_t> count_from_node(const serde::Node& node, std::string_view field,
                                          std::string_view instance_name) {
  // A negative int64 falls through the checks below to the error: -1 is an error, 3 gives 3, 2.0
  // gives 2 and 2.5 is an error.
  if (auto* i = std::get_if<std::int64_t>(&node.value); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&node.value)) return *u;
  // 2^64 is exactly representable; every double below it and whole is a uint64_t.
  if (auto* d = std::get_if<double>(&node.value); d && *d >= 0.0 && *d < 18446744073709551616.0 && std::trunc(*d) == *d)
    return static_cast<std::uint64_t>(*d);
  return std::unexpected(ParseError{instance_prefix(instance_name) + "array " + std::string(field) +
                                              " must be a whole number of 0 or more, not " + describe_unexpected(node),
                                          node.mark});
}

// Any number is accepted and rounded to float as needed; anything else, text included, gives
// nothing.
std::optional<float> f32_from_node(const serde::Node& node) {
  if (auto* i = std::get_if<std::int64_t>(&node.value)) return static_cast<float>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&node.value)) return static_cast<float>(*u);
  if (auto* d = std::get_if<double>(&node.value)) return static_cast<float>(*d);
  return std::nullopt;
}

// Field i of an Array: 0 columns, 1 rows, 2 column_pitch, 3 row_pitch. False for a pitch that is
// not a number (the array is then dropped); an error for a count that is not a whole number.
ReadResult<bool> set_array_field(Array& array, std::size_t field, const serde::Node& node,
                                 std::string_view instance_name) {
  // Fields 0 and 1 are counts whose errors pass up; fields 2 and 3 are pitches, and one that is
  // not a number leaves the pitch unset and returns false.
  if (field < 2) {
    auto value = count_from_node(node, field == 0 ? "columns" : "rows", instance_name);
    if (!value) return std::unexpected(std::move(value.error()));
    (field == 0 ? array.columns : array.rows) = *value;
  } else {
    auto value = f32_from_node(node);
    if (!value) return false;
    (field == 2 ? array.column_pitch : array.row_pitch) = *value;
  }
  return true;
}

}  // namespace

// The array, nullopt for one that is malformed, or an error for counts that are not whole numbers
// or whose product (the number of elements) does not fit in 64 bits.
ReadResult<std::optional<Array>> array_from_node(const serde::Node& node, std::string_view instance_name) {
  Array array;
  const auto set = [&](std::size_t field, const serde::Node& value) -> ReadResult<bool> {
    return set_array_field(array, field, value, instance_name);
  };
  // Turns false when a pitch is not a number, but reading goes on, so a count error in a later
  // field is still reported.
  bool well_formed = true;
  if (auto* mapping = std::get_if<serde::Mapping>(&node.value)) {
    static constexpr std::array<std::string_view, 4> kFields = {"columns", "rows", "column_pitch", "row_pitch"};
    std::array<bool, 4> seen{};
    for (const auto& member : *mapping) {
      auto it = std::find(kFields.begin(), kFields.end(), member.key);
      // Keys other than the four fields are ignored.
      if (it == kFields.end()) continue;
      auto field = static_cast<std::size_t>(it - kFields.begin());
      // Returns before later members are read, so {columns: 2, columns: x} gives no array rather
      // than a count error.
      if (seen[field]) return std::nullopt;  // a repeated key
      seen[field] = true;
      auto done = set(field, member.value);
      if (!done) return std::unexpected(std::move(done.error()));
      well_formed = well_formed && *done;
    }
  } else if (auto* sequence = std::get_if<serde::Sequence>(&node.value)) {
    // A shorter sequence sets the first fields in order: [3, 2] sets columns and rows and leaves
    // both pitches as Array sets them.
    if (sequence->size() > 4) return std::nullopt;
    for (std::size_t i = 0; i < sequence->size(); ++i) {
      auto done = set(i, (*sequence)[i]);
      if (!done) return std::unexpected(std::move(done.error()));
      well_formed = well_formed && *done;
    }
  } else {
    // A scalar or null is not an array.
    return std::nullopt;
  }
  std::uint64_t elements;
  // Checked before well_formed, so counts whose product overflows are an error even when a pitch
  // is malformed: 2^32 columns by 2^32 rows makes 2^64 elements and fails.
  if (__builtin_mul_overflow(array.columns, array.rows, &elements)) {
    return std::unexpected(ParseError{instance_prefix(instance_name) + "array of " +
                                                std::to_string(array.columns) + " columns and " +
                                                std::to_string(array.rows) + " rows has more elements than 2^64",
                                            node.mark});
  }
  if (!well_formed) return std::nullopt;
  return array;
}

// Settings ordered by key: the members are sorted by key with ties kept in input order, then only
// the last of each run of equal keys is inserted, so {b: 1, a: 2, b: 3} gives a: 2, b: 3. Keys and
// values are moved out of the mapping.
JsonMap sorted_settings(serde::Mapping&& mapping) {
  std::vector<serde::Member*> members;
  members.reserve(mapping.size());
  for (auto& member : mapping) members.push_back(&member);
  // Equal keys stay in input order (the members are contiguous, so addresses give that order).
  std::sort(members.begin(), members.end(), [](const serde::Member* a, const serde::Member* b) {
    int order = a->key.compare(b->key);
    return order != 0 ? order < 0 : a < b;
  });
  JsonMap settings;
  settings.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;  // a later one wins
    settings.insert_or_assign(std::move(members[i]->key), json_from_node(std::move(members[i]->value)));
  }
  return settings;
}

namespace {

// ---- Writers ----

serde::Node mapping_node(serde::Mapping&& mapping) { return serde::Node{std::move(mapping), {}}; }

}  // namespace

// Widens through the float's shortest decimal text, so 0.1f becomes the double 0.1 rather than the
// float's exact binary value; non-finite values are cast directly, and if from_chars fails the
// plain cast stays.
double widen_float(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double wide = static_cast<double>(value);
  std::from_chars(buffer, written.ptr, wide);
  return wide;
}

// A plain string is a shorthand instance holding only its component. A mapping is scanned once,
// keeping pointers to the last occurrence of each known key and ignoring other keys; component
// must be a string and settings a map, while an array that is malformed or a virtual flag that is
// not a bool is left out.
ReadResult<Instance> instance_from_node(serde::Node&& node, std::string_view name) {
  if (auto* text = std::get_if<std::string>(&node.value)) {
    Instance instance;
    instance.component = std::move(*text);
    return instance;
  }
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr) return std::unexpected(ParseError{"Invalid data format for Instance", node.mark});

  // The instance is one value: a repeated key keeps its last occurrence.
  serde::Node* component = nullptr;
  serde::Node* settings = nullptr;
  serde::Node* array = nullptr;
  serde::Node* is_virtual = nullptr;
  for (auto& member : *mapping) {
    if (member.key == "component") component = &member.value;
    else if (member.key == "settings") settings = &member.value;
    else if (member.key == "array") array = &member.value;
    else if (member.key == "virtual") is_virtual = &member.value;
  }

  Instance instance;
  auto* component_text = component ? std::get_if<std::string>(&component->value) : nullptr;
  if (component_text == nullptr) return std::unexpected(ParseError{"missing field `component`", node.mark});
  instance.component = std::move(*component_text);
  if (settings != nullptr) {
    auto* settings_map = std::get_if<serde::Mapping>(&settings->value);
    if (settings_map == nullptr)
      return std::unexpected(ParseError{"Invalid data format for settings", settings->mark});
    instance.settings = sorted_settings(std::move(*settings_map));
  }
  if (array != nullptr) {
    // name only feeds array messages; a malformed array gives an empty optional and the instance
    // is kept without it.
    auto read = array_from_node(*array, name);
    if (!read) return std::unexpected(std::move(read.error()));
    instance.array = *read;
  }
  if (is_virtual != nullptr) {
    if (auto* flag = std::get_if<bool>(&is_virtual->value)) instance.is_virtual = *flag;
  }
  return instance;
}

// Each bundle field is read by position in kFields: 0 links, 1 routing_strategy, 2 settings, which
// must be a map and keeps its own order rather than being sorted like instance settings.
ReadResult<Bundle> bundle_from_node(serde::Node&& node) {
  Bundle bundle;
  auto read_field = [&bundle](std::size_t field, serde::Node&& value) -> std::optional<ParseError> {
    if (field == 0) {
      auto links = port_map_from_node(std::move(value));
      if (!links) return std::move(links.error());
      bundle.links = std::move(*links);
    } else if (field == 1) {
      auto strategy = string_from_node(std::move(value));
      if (!strategy) return std::move(strategy.error());
      bundle.routing_strategy = std::move(*strategy);
    } else {
      auto* mapping = std::get_if<serde::Mapping>(&value.value);
      if (mapping == nullptr) return type_error(value, "a map");
      bundle.settings = json_map_from_mapping(std::move(*mapping));
    }
    return std::nullopt;
  };
  static constexpr std::array<std::string_view, 3> kFields = {"links", "routing_strategy", "settings"};
  if (auto error = read_record(std::move(node), kFields, "struct Bundle", read_field))
    return std::unexpected(std::move(*error));
  return bundle;
}

namespace {

// Each instance's key is passed as its name for array messages; a repeated name replaces the
// earlier instance, and the first failing instance ends the reading.
ReadResult<StringMap<Instance>> instances_from_node(serde::Node&& node) {
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr) return std::unexpected(type_error(node, "a map"));
  StringMap<Instance> instances;
  instances.reserve(mapping->size());
  for (auto& member : *mapping) {
    auto instance = instance_from_node(std::move(member.value), member.key);
    if (!instance) return fail(instance);
    instances.insert_or_assign(std::move(member.key), std::move(*instance));
  }
  return instances;
}

ReadResult<StringMap<Bundle>> routes_from_node(serde::Node&& node) {
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr) return std::unexpected(type_error(node, "a map"));
  StringMap<Bundle> routes;
  routes.reserve(mapping->size());
  for (auto& member : *mapping) {
    auto bundle = bundle_from_node(std::move(member.value));
    if (!bundle) return fail(bundle);
    routes.insert_or_assign(std::move(member.key), std::move(*bundle));
  }
  return routes;
}

// Every placement entry must itself be a map.
ReadResult<StringMap<JsonMap>> placements_from_node(serde::Node&& node) {
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr) return std::unexpected(type_error(node, "a map"));
  StringMap<JsonMap> placements;
  placements.reserve(mapping->size());
  for (auto& member : *mapping) {
    auto* entry = std::get_if<serde::Mapping>(&member.value.value);
    if (entry == nullptr) return std::unexpected(type_error(member.value, "a map"));
    placements.insert_or_assign(std::move(member.key), json_map_from_mapping(std::move(*entry)));
  }
  return placements;
}

// Reads `node` with `reader` into `field` (a later occurrence of the key replaces an earlier one).
template <class Field, class Reader>
std::optional<ParseError> read_into(Field& field, serde::Node&& node, Reader reader) {
  // field is assigned only when the reader succeeds.
  auto value = reader(std::move(node));
  if (!value) return std::move(value.error());
  field = std::move(*value);
  return std::nullopt;
}

// A large placements section is read on a second thread while the other sections are read; its
// result is taken up where the section stands in the document, so values and the first error are
// those of a reading in order.
constexpr std::size_t kConcurrentPlacements = 20000;

// index stays SIZE_MAX unless a thread was started; netlist_from_node compares each member
// position with it, so SIZE_MAX never matches.
struct ConcurrentPlacements {
  std::size_t index = SIZE_MAX;  // the member read ahead
  ReadResult<StringMap<JsonMap>> result;
  std::exception_ptr failure;  // what the reading threw (memory running out): thrown again by take()
  std::thread thread;

  // Starts on the first "placements" member when it is large and there is another large section
  // to read meanwhile.
  void start(serde::Mapping& mapping) {
    // Only mapping-valued sections count, since others add 0; placements members after the chosen
    // one count as other work, _extra never does. Example: placements of 25000 entries with
    // instances of 15000 and routes of 6000 gives others 21000, so the thread starts.
    std::size_t others = 0;
    for (std::size_t i = 0; i < mapping.size(); ++i) {
      const auto* entries = std::get_if<serde::Mapping>(&mapping[i].value.value);
      const std::size_t size = entries ? entries->size() : 0;
      if (mapping[i].key == "placements" && index == SIZE_MAX) {
        if (size >= kConcurrentPlacements) index = i;
      } else if (mapping[i].key != "_extra") {
        others += size;
      }
    }
    // Index is reset so that no member is taken from the thread.
    if (index == SIZE_MAX || others < kConcurrentPlacements) {
      index = SIZE_MAX;
      return;
    }
    // The thread takes the section from the document itself: when no thread can be had, the
    // section is still there to be read in order.
    serde::Node* section = &mapping[index].value;
    try {
      // The thread captures this, so the object must outlive it; take or the destructor joins
      // before it goes.
      thread = std::thread([this, section] {
        // The runtime's per-thread exception state is made now, not by a bad_alloc when memory is gone.
        [[maybe_unused]] volatile int pending = std::uncaught_exceptions();
        try {
          result = placements_from_node(std::move(*section));
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      index = SIZE_MAX;  // no thread to be had: read in order, as usual
    }
  }

  // The section's reading, once the loop reaches it.
  ReadResult<StringMap<JsonMap>> take() {
    // Called once, when the loop reaches index; join blocks until the section is read, and a
    // stored exception is rethrown on the reading thread, where reading in order would have thrown
    // it.
    thread.join();
    if (failure) std::rethrow_exception(failure);
    return std::move(result);
  }

  // Needed when an earlier section fails and netlist_from_node returns before take: destroying a
  // joinable std::thread ends the program.
  ~ConcurrentPlacements() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

// The thread is started before the loop so it reads the placements while the members before it are
// read. The loop stops at the first error in document order, even when the thread's section would
// fail too.
ReadResult<Netlist> netlist_from_node(serde::Node&& node) {
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr) return std::unexpected(type_error(node, "Could not deserialize netlist"));
  Netlist netlist;
  ConcurrentPlacements ahead;
  ahead.start(*mapping);
  for (std::size_t i = 0; i < mapping->size(); ++i) {
    auto& member = (*mapping)[i];
    std::optional<ParseError> error;
    // The empty node only satisfies read_into's reader signature; the reading comes from take.
    if (i == ahead.index) error = read_into(netlist.placements, serde::Node{}, [&ahead](serde::Node&&) { return ahead.take(); });
    else error = read_netlist_member(netlist, std::move(member));
    if (error) return std::unexpected(std::move(*error));
  }
  return netlist;
}

// Each known section key goes to its reader; any other key except _extra is kept in extra as JSON,
// a repeated key replacing the earlier value.
std::optional<ParseError> read_netlist_member(Netlist& netlist, serde::Member&& member) {
  const std::string& key = member.key;
  if (key == "instances") return read_into(netlist.instances, std::move(member.value), instances_from_node);
  if (key == "connections") return read_into(netlist.connections, std::move(member.value), port_map_from_node);
  if (key == "routes") return read_into(netlist.routes, std::move(member.value), routes_from_node);
  if (key == "nets") return read_into(netlist.nets, std::move(member.value), nets_from_node);
  if (key == "ports") return read_into(netlist.ports, std::move(member.value), named_ports_from_node);
  if (key == "placements") return read_into(netlist.placements, std::move(member.value), placements_from_node);
  if (key != "_extra") netlist.extra.insert_or_assign(std::move(member.key), json_from_node(std::move(member.value)));
  return std::nullopt;
}

// Each top-level key names one netlist; the first netlist that fails ends the reading.
ReadResult<RecursiveNetlist> recursive_netlist_from_node(serde::Node&& node) {
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr) return std::unexpected(type_error(node, "a map"));
  RecursiveNetlist netlists;
  netlists.reserve(mapping->size());
  for (auto& member : *mapping) {
    auto netlist = netlist_from_node(std::move(member.value));
    if (!netlist) return fail(netlist);
    netlists.insert_or_assign(std::move(member.key), std::move(*netlist));
  }
  return netlists;
}

namespace {

template <class T>
ReadResult<T> read_text(std::expected<serde::Node, ParseError>&& node, ReadResult<T> (*reader)(serde::Node&&)) {
  if (!node) return std::unexpected(std::move(node.error()));
  return reader(std::move(*node));
}

}  // namespace

ReadResult<Netlist> read_netlist_json(std::string_view text) {
  return read_text(serde::read_json(text), netlist_from_node);
}
ReadResult<Netlist> read_netlist_yaml(std::string_view text) {
  // When the direct reader gives nothing, the text is parsed to a tree and read again.
  if (auto netlist = read_netlist_yaml_direct(text)) return std::move(*netlist);
  return read_netlist_yaml_through_tree(text);
}
ReadResult<Netlist> read_netlist_yaml_through_tree(std::string_view text) {
  return read_text(serde::read_yaml(text), netlist_from_node);
}
ReadResult<RecursiveNetlist> read_recursive_netlist_json(std::string_view text) {
  return read_text(serde::read_json(text), recursive_netlist_from_node);
}
ReadResult<RecursiveNetlist> read_recursive_netlist_yaml(std::string_view text) {
  if (auto netlists = read_recursive_netlist_yaml_direct(text)) return std::move(*netlists);
  return read_recursive_netlist_yaml_through_tree(text);
}
ReadResult<RecursiveNetlist> read_recursive_netlist_yaml_through_tree(std::string_view text) {
  return read_text(serde::read_yaml(text), recursive_netlist_from_node);
}

// Only the first key decides: {instances: ..., top: ...} is one netlist, {top: ..., instances:
// ...} a map of netlists, and an empty map is never flat.
bool is_flat_netlist_node(const serde::Node& node) {
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr || mapping->empty()) return false;
  const std::string& first = mapping->front().key;
  return std::find(kSectionKeys.begin(), kSectionKeys.end(), first) != kSectionKeys.end();
}

ReadResult<RecursiveNetlist> read_schematic_json(std::string_view text) {
  // Reads with settings kept, then returns just the netlists.
  auto records = read_schematic_json_records(text, true);
  if (!records) return std::unexpected(std::move(records.error()));
  return std::move(records->netlists);
}

ReadResult<SchematicRecords> read_schematic_json_records(std::string_view text, bool keep_settings) {
  // The direct reading is marked with keep_settings as asked; the tree reading is always marked
  // true.
  if (auto netlists = read_schematic_json_direct(text, keep_settings))
    return SchematicRecords{std::move(*netlists), keep_settings};
  auto netlists = read_schematic_json_through_tree(text);
  if (!netlists) return std::unexpected(std::move(netlists.error()));
  return SchematicRecords{std::move(*netlists), true};
}

ReadResult<RecursiveNetlist> read_schematic_json_through_tree(std::string_view text) {
  auto node = serde::read_json(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return schematic_from_node(std::move(*node));
}

// A flat netlist is stored under kFlatNetlistName, so both document shapes give a
// RecursiveNetlist.
ReadResult<RecursiveNetlist> schematic_from_node(serde::Node&& node) {
  if (!is_flat_netlist_node(node)) return recursive_netlist_from_node(std::move(node));
  auto netlist = netlist_from_node(std::move(node));
  if (!netlist) return fail(netlist);
  RecursiveNetlist netlists;
  netlists.insert_or_assign(std::string(kFlatNetlistName), std::move(*netlist));
  return netlists;
}

// Counts up to INT64_MAX become signed nodes and larger ones unsigned, both read back by
// count_from_node as the same number; pitches go through widen_float.
serde::Node to_node(const Array& array) {
  auto count = [](std::uint64_t value) {
    return value <= static_cast<std::uint64_t>(INT64_MAX) ? serde::Node{static_cast<std::int64_t>(value), {}}
                                                          : serde::Node{value, {}};
  };
  serde::Mapping mapping;
  mapping.reserve(4);
  mapping.push_back(serde::Member{"columns", count(array.columns), {}});
  mapping.push_back(serde::Member{"rows", count(array.rows), {}});
  mapping.push_back(serde::Member{"column_pitch", serde::Node{widen_float(array.column_pitch), {}}, {}});
  mapping.push_back(serde::Member{"row_pitch", serde::Node{widen_float(array.row_pitch), {}}, {}});
  return mapping_node(std::move(mapping));
}

// Settings are always written, even when empty; array only when set, virtual only when true.
serde::Node to_node(const Instance& instance) {
  serde::Mapping mapping;
  mapping.reserve(4);
  mapping.push_back(serde::Member{"component", serde::Node{instance.component, {}}, {}});
  mapping.push_back(serde::Member{"settings", to_node(instance.settings), {}});
  if (instance.array) mapping.push_back(serde::Member{"array", to_node(*instance.array), {}});
  if (instance.is_virtual) mapping.push_back(serde::Member{"virtual", serde::Node{true, {}}, {}});
  return mapping_node(std::move(mapping));
}

serde::Node to_node(const Bundle& bundle) {
  serde::Mapping mapping;
  mapping.reserve(3);
  mapping.push_back(serde::Member{"links", to_node(bundle.links), {}});
  mapping.push_back(serde::Member{"routing_strategy", serde::Node{bundle.routing_strategy, {}}, {}});
  mapping.push_back(serde::Member{"settings", to_node(bundle.settings), {}});
  return mapping_node(std::move(mapping));
}

// Keys come out as instances, connections, routes, nets, ports, placements, then extra in its
// map's order; instances and ports are always written, the other four only when non-empty.
serde::Node to_node(const Netlist& netlist) {
  serde::Mapping mapping;
  mapping.reserve(6 + netlist.extra.size());

  serde::Mapping instances;
  instances.reserve(netlist.instances.size());
  for (const auto& [name, instance] : netlist.instances) instances.push_back(serde::Member{name, to_node(instance), {}});
  mapping.push_back(serde::Member{"instances", mapping_node(std::move(instances)), {}});

  if (!netlist.connections.empty()) mapping.push_back(serde::Member{"connections", to_node(netlist.connections), {}});
  if (!netlist.routes.empty()) {
    serde::Mapping routes;
    routes.reserve(netlist.routes.size());
    for (const auto& [name, bundle] : netlist.routes) routes.push_back(serde::Member{name, to_node(bundle), {}});
    mapping.push_back(serde::Member{"routes", mapping_node(std::move(routes)), {}});
  }
  if (!netlist.nets.empty()) mapping.push_back(serde::Member{"nets", nets_to_node(netlist.nets), {}});
  mapping.push_back(serde::Member{"ports", to_node(netlist.ports), {}});
  if (!netlist.placements.empty()) {
    serde::Mapping placements;
    placements.reserve(netlist.placements.size());
    for (const auto& [name, entry] : netlist.placements) placements.push_back(serde::Member{name, to_node(entry), {}});
    mapping.push_back(serde::Member{"placements", mapping_node(std::move(placements)), {}});
  }
  for (const auto& [key, value] : netlist.extra) mapping.push_back(serde::Member{key, to_node(value), {}});
  return mapping_node(std::move(mapping));
}

serde::Node to_node(const RecursiveNetlist& netlists) {
  serde::Mapping mapping;
  mapping.reserve(netlists.size());
  for (const auto& [name, netlist] : netlists) mapping.push_back(serde::Member{name, to_node(netlist), {}});
  return mapping_node(std::move(mapping));
}

Result<std::string> to_yaml(const Netlist& netlist) { return serde::write_yaml(to_node(netlist)); }
Result<std::string> to_yaml(const RecursiveNetlist& netlists) {
  return serde::write_yaml(to_node(netlists));
}
std::string to_json_pretty(const Netlist& netlist) { return serde::write_json_pretty(to_node(netlist)); }
std::string to_json_pretty(const RecursiveNetlist& netlists) { return serde::write_json_pretty(to_node(netlists)); }

}  // namespace kavro::pm
