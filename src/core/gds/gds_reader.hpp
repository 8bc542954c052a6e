#pragma once
// GDSII stream reader. The file is read once and validated in a single pass; the library
// then hands out views into those bytes: names are string_views, elements are decoded on demand
// while iterating a structure. Every view stays valid as long as some copy of the GdsLibrary (which
// shares ownership of the bytes) is alive.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"

namespace kavro {

// The bytes of one stream file, read once into a buffer of exactly their size. (Reading rather
// than mapping gives a snapshot: a file rewritten while it is in use cannot change under the views.)
struct GdsBytes {
  std::unique_ptr<unsigned char[]> owned;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

enum class GdsElementKind : std::uint8_t { Boundary, Path, Sref, Aref, Text, Box, Node };
const char* element_kind_name(GdsElementKind kind);

struct GdsPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const GdsPoint&, const GdsPoint&) = default;
};

// The XY record of an element, decoded point by point from the big-endian bytes.
struct GdsPoints {
  const unsigned char* data = nullptr;
  std::size_t count = 0;

  struct iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = GdsPoint;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = GdsPoint;
    const unsigned char* p = nullptr;
    GdsPoint operator*() const;
    iterator& operator++() { p += 8; return *this; }
    iterator operator++(int) { iterator old = *this; p += 8; return old; }
    friend bool operator==(const iterator&, const iterator&) = default;
  };

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  GdsPoint operator[](std::size_t i) const { return *iterator{data + 8 * i}; }
  iterator begin() const { return {data}; }
  iterator end() const { return {data + 8 * count}; }
};

// STRANS with its optional MAG and ANGLE.
struct GdsTransform {
  bool reflection = false;  // about the x axis, before rotation
  bool absolute_magnification = false;
  bool absolute_angle = false;
  std::optional<double> magnification;
  std::optional<double> angle;  // degrees, counter-clockwise
};

// One PROPATTR/PROPVALUE pair; the value has its trailing NUL padding removed.
struct GdsProperty {
  std::int16_t attribute = 0;
  std::string_view value;
};

// The properties of one element, in file order.
struct GdsProperties {
  const unsigned char* first = nullptr;  // first PROPATTR record, or == last
  const unsigned char* last = nullptr;   // the element's ENDEL record
  std::size_t count = 0;

  struct iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = GdsProperty;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = GdsProperty;
    const unsigned char* p = nullptr;  // a PROPATTR record, or the end
    const unsigned char* last = nullptr;
    GdsProperty operator*() const;
    iterator& operator++();
    friend bool operator==(const iterator& a, const iterator& b) { return a.p == b.p; }
  };

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  iterator begin() const { return {first, last}; }
  iterator end() const { return {last, last}; }
};

// One element of a structure. Fields that the element kind does not have keep their defaults.
struct GdsElement {
  GdsElementKind kind = GdsElementKind::Boundary;
  std::size_t offset = 0;  // byte offset of the element's first record in the file
  std::int16_t layer = 0;
  std::int16_t datatype = 0;  // DATATYPE, TEXTTYPE, BOXTYPE or NODETYPE
  std::string_view sname;     // SREF, AREF: the referenced structure
  std::optional<GdsTransform> transform;  // SREF, AREF, TEXT
  std::int16_t columns = 0;   // AREF
  std::int16_t rows = 0;      // AREF
  std::int32_t width = 0;     // PATH, TEXT
  std::string_view text;      // TEXT
  GdsPoints points;
  GdsProperties properties;
};

// One structure: its name and the byte range of its elements, validated when the file was read.
struct GdsStructure {
  std::string_view name;
  std::size_t offset = 0;  // byte offset of BGNSTR
  const unsigned char* base = nullptr;  // start of the file, for element offsets
  const unsigned char* body = nullptr;  // first element record
  const unsigned char* body_end = nullptr;  // the ENDSTR record
  std::size_t element_count = 0;
  std::size_t reference_count = 0;        // SREF elements
  std::uint64_t array_instance_count = 0;  // columns * rows summed over AREFs with both >= 1
};

struct GdsElementIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = GdsElement;
  using difference_type = std::ptrdiff_t;
  using pointer = const GdsElement*;
  using reference = const GdsElement&;

  const unsigned char* p = nullptr;     // current element
  const unsigned char* next = nullptr;  // after its ENDEL
  const unsigned char* end = nullptr;
  const unsigned char* base = nullptr;
  GdsElement element;

  const GdsElement& operator*() const { return element; }
  const GdsElement* operator->() const { return &element; }
  GdsElementIterator& operator++();
  friend bool operator==(const GdsElementIterator& a, const GdsElementIterator& b) { return a.p == b.p; }
};

struct GdsElementRange {
  const GdsStructure* structure = nullptr;
  GdsElementIterator begin() const;
  GdsElementIterator end() const;
};

// The elements of a structure in file order, decoded one at a time.
GdsElementRange elements(const GdsStructure& structure);

struct GdsLibrary {
  std::string_view name;
  double dbu_in_user_units = 0.0;  // UNITS, first real
  double dbu_in_meters = 0.0;      // UNITS, second real
  std::vector<GdsStructure> structures;  // file order
  // Position in `structures` of the first structure of each name.
  std::unordered_map<std::string_view, std::size_t> first_by_name;
  std::shared_ptr<const GdsBytes> bytes;

  // The first structure with this name in file order, or null.
  const GdsStructure* find_structure(std::string_view structure_name) const;
};

// Reads a stream file. Errors are GdsError with a text naming the problem and its byte offset.
Result<GdsLibrary> read_gds(const std::string& path);
// Reads a stream held in memory (the library keeps its own copy).
Result<GdsLibrary> read_gds_bytes(std::string_view bytes);

// GDSII 8-byte excess-64 real.
double decode_real8(const unsigned char* p);

}  // namespace kavro
