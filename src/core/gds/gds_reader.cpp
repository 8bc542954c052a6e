/*
 * Parses a GDSII stream held in one buffer, validating every record and element in a single pass
 * and keeping only offsets and views into those bytes. read_record checks each record header
 * against kSizeRules, which is derived from kRecords at compile time. parse_library walks the
 * library header and then each structure, running decode_element<true> on every element and
 * storing each structure's body range and counts. Later, GdsElementIterator decodes elements again
 * with decode_element<false>, which trusts those ranges and skips all checks; the point and
 * property iterators read straight from the same bytes. read_gds and read_gds_bytes fill a
 * GdsBytes buffer and hand it to parse_library, which moves it into the returned library.
 */
#include "core/gds/gds_reader.hpp"

#include <fcntl.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/input_file.hpp"

namespace kavro {
namespace {

using Byte = unsigned char;

// Record types.
enum : Byte {
  // The values are the record type bytes of the stream; each one indexes kRecords, so that table
  // must follow exactly this order up to LAST_RECORD_TYPE.
  HEADER = 0x00, BGNLIB = 0x01, LIBNAME = 0x02, UNITS = 0x03, ENDLIB = 0x04, BGNSTR = 0x05,
  STRNAME = 0x06, ENDSTR = 0x07, BOUNDARY = 0x08, PATH = 0x09, SREF = 0x0A, AREF = 0x0B,
  TEXT = 0x0C, LAYER = 0x0D, DATATYPE = 0x0E, WIDTH = 0x0F, XY = 0x10, ENDEL = 0x11, SNAME = 0x12,
  COLROW = 0x13, TEXTNODE = 0x14, NODE = 0x15, TEXTTYPE = 0x16, PRESENTATION = 0x17, SPACING = 0x18,
  STRING = 0x19, STRANS = 0x1A, MAG = 0x1B, ANGLE = 0x1C, UINTEGER = 0x1D, USTRING = 0x1E,
  REFLIBS = 0x1F, FONTS = 0x20, PATHTYPE = 0x21, GENERATIONS = 0x22, ATTRTABLE = 0x23,
  STYPTABLE = 0x24, STRTYPE = 0x25, ELFLAGS = 0x26, ELKEY = 0x27, LINKTYPE = 0x28, LINKKEYS = 0x29,
  NODETYPE = 0x2A, PROPATTR = 0x2B, PROPVALUE = 0x2C, BOX = 0x2D, BOXTYPE = 0x2E, PLEX = 0x2F,
  BGNEXTN = 0x30, ENDEXTN = 0x31, TAPENUM = 0x32, TAPECODE = 0x33, STRCLASS = 0x34, RESERVED = 0x35,
  FORMAT = 0x36, MASK = 0x37, ENDMASKS = 0x38, LIBDIRSIZE = 0x39, SRFNAME = 0x3A, LIBSECUR = 0x3B,
  LAST_RECORD_TYPE = LIBSECUR,
};

// Data types.
enum : Byte { NODATA = 0, BITARRAY = 1, INT2 = 2, INT4 = 3, REAL4 = 4, REAL8 = 5, ASCII = 6 };

struct RecordInfo {
  const char* name;
  Byte data_type;
  // Records this reader interprets must carry exactly `data_type` and, when size >= 0, exactly
  // `size` payload bytes. Other records only need a payload consistent with their declared type.
  bool strict;
  int size;
};

// Entry n must describe record type n; read_record, bad_record and kSizeRules index it only after
// checking type <= LAST_RECORD_TYPE.
constexpr RecordInfo kRecords[LAST_RECORD_TYPE + 1] = {
    {"HEADER", INT2, true, 2},        {"BGNLIB", INT2, true, 24},      {"LIBNAME", ASCII, true, -1},
    {"UNITS", REAL8, true, 16},       {"ENDLIB", NODATA, true, 0},     {"BGNSTR", INT2, true, 24},
    {"STRNAME", ASCII, true, -1},     {"ENDSTR", NODATA, true, 0},     {"BOUNDARY", NODATA, true, 0},
    {"PATH", NODATA, true, 0},        {"SREF", NODATA, true, 0},       {"AREF", NODATA, true, 0},
    {"TEXT", NODATA, true, 0},        {"LAYER", INT2, true, 2},        {"DATATYPE", INT2, true, 2},
    {"WIDTH", INT4, true, 4},         {"XY", INT4, true, -1},          {"ENDEL", NODATA, true, 0},
    {"SNAME", ASCII, true, -1},       {"COLROW", INT2, true, 4},       {"TEXTNODE", NODATA, false, -1},
    {"NODE", NODATA, true, 0},        {"TEXTTYPE", INT2, true, 2},     {"PRESENTATION", BITARRAY, false, -1},
    {"SPACING", INT2, false, -1},     {"STRING", ASCII, true, -1},     {"STRANS", BITARRAY, true, 2},
    {"MAG", REAL8, true, 8},          {"ANGLE", REAL8, true, 8},       {"UINTEGER", INT4, false, -1},
    {"USTRING", ASCII, false, -1},    {"REFLIBS", ASCII, false, -1},   {"FONTS", ASCII, false, -1},
    {"PATHTYPE", INT2, true, 2},      {"GENERATIONS", INT2, false, -1}, {"ATTRTABLE", ASCII, false, -1},
    {"STYPTABLE", ASCII, false, -1},  {"STRTYPE", INT2, false, -1},    {"ELFLAGS", BITARRAY, false, -1},
    {"ELKEY", INT4, false, -1},       {"LINKTYPE", INT2, false, -1},   {"LINKKEYS", INT4, false, -1},
    {"NODETYPE", INT2, true, 2},      {"PROPATTR", INT2, true, 2},     {"PROPVALUE", ASCII, true, -1},
    {"BOX", NODATA, true, 0},         {"BOXTYPE", INT2, true, 2},      {"PLEX", INT4, false, -1},
    {"BGNEXTN", INT4, false, -1},     {"ENDEXTN", INT4, false, -1},    {"TAPENUM", INT2, false, -1},
    {"TAPECODE", INT2, false, -1},    {"STRCLASS", BITARRAY, false, -1}, {"RESERVED", INT4, false, -1},
    {"FORMAT", INT2, false, -1},      {"MASK", ASCII, false, -1},      {"ENDMASKS", NODATA, false, -1},
    {"LIBDIRSIZE", INT2, false, -1},  {"SRFNAME", ASCII, false, -1},   {"LIBSECUR", INT2, false, -1},
};

constexpr const char* kDataTypeNames[] = {"no data", "bit array", "2-byte integer", "4-byte integer",
                                          "4-byte real", "8-byte real", "ASCII string"};

// The bytes promote to int before the shift, so the high byte is not lost before the cast.
std::uint16_t be16(const Byte* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::int16_t be16s(const Byte* p) { return static_cast<std::int16_t>(be16(p)); }
// Shifting in uint32_t keeps a first byte of 0x80 or more from overflowing a signed int; the final
// cast gives the two's-complement value.
std::int32_t be32s(const Byte* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                   std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
}

// An ASCII payload without its trailing NUL padding.
std::string_view ascii(const Byte* data, std::size_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  // Record lengths are always even here, so a string of odd length needs a pad byte; every
  // trailing NUL is dropped, while NULs before the last other byte are kept.
  return {reinterpret_cast<const char*>(data), size};
}

// next is at plus the record length, so once read_record has accepted a record, following next
// stays inside the checked buffer.
struct Record {
  const Byte* at = nullptr;
  const Byte* data = nullptr;
  const Byte* next = nullptr;
  std::size_t size = 0;  // payload bytes
  Byte type = 0;
  Byte data_type = 0;
};

// Unknown types print as two hex digits, so type 60 gives "0x3C".
std::string record_name(Byte type) {
  if (type <= LAST_RECORD_TYPE) return kRecords[type].name;
  static constexpr char hex[] = "0123456789ABCDEF";
  return std::string("0x") + hex[type >> 4] + hex[type & 15];
}

std::string at_byte(const Byte* p, const Byte* base) { return " at byte " + std::to_string(p - base); }

// std::to_chars without a format writes the shortest text that reads back to the same double, and
// 32 characters hold any double in that form.
std::string shortest(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Describes why the record at `p` is malformed (the checks of read_record, spelled out).
[[gnu::cold, gnu::noinline]] bool bad_record(const Byte* p, const Byte* end, const Byte* base, std::string* error) {
  if (!error) return false;
  std::string& out = *error;
  const std::size_t left = static_cast<std::size_t>(end - p);
  // Each comma expression assigns the message and then yields false, so a branch reports and fails
  // in one statement.
  if (left == 0) return out = "unexpected end of file" + at_byte(p, base), false;
  if (left < 4) {
    return out = "truncated record header" + at_byte(p, base) + ": " + std::to_string(left) +
                 " bytes left, a record header needs 4",
           false;
  }
  const std::size_t length = be16(p);
  const Byte type = p[2], data_type = p[3];
  if (length < 4) {
    return out = "record" + at_byte(p, base) + " has invalid length " + std::to_string(length) + " (at least 4 bytes)",
           false;
  }
  if (length % 2 != 0) return out = "record" + at_byte(p, base) + " has odd length " + std::to_string(length), false;
  if (length > left) {
    return out = "truncated " + record_name(type) + " record" + at_byte(p, base) + ": length " +
                 std::to_string(length) + " but only " + std::to_string(left) + " bytes left in the file",
           false;
  }
  if (type > LAST_RECORD_TYPE) return out = "unknown record type " + record_name(type) + at_byte(p, base), false;
  const RecordInfo& info = kRecords[type];
  const std::string name = std::string(info.name) + " record" + at_byte(p, base);
  const std::size_t size = length - 4;
  if (data_type > ASCII) return out = name + " has unknown data type " + std::to_string(data_type), false;
  // Non-strict records may carry any known data type; only their payload size is checked.
  if (info.strict && data_type != info.data_type) {
    return out = name + " has data type " + kDataTypeNames[data_type] + ", expected " + kDataTypeNames[info.data_type],
           false;
  }
  if (info.strict && info.size >= 0 && size != static_cast<std::size_t>(info.size)) {
    return out = name + " has " + std::to_string(size) + " data bytes, expected " + std::to_string(info.size), false;
  }
  // Reached when every earlier check passed, so the size does not fit the data type, for example 6
  // data bytes of 4-byte integers.
  return out = name + " has " + std::to_string(size) + " data bytes, not a whole number of " +
               kDataTypeNames[data_type] + " values",
         false;
}

// What payload sizes a (record type, data type) pair allows, precomputed from kRecords so that
// checking a record costs one table load: none, exactly `exact` bytes, or a multiple of mask + 1.
struct SizeRule {
  std::uint16_t exact = 0;
  // The low bits that must be zero: 1 for 2-byte values, 3 for 4-byte, 7 for 8-byte, and 0 when
  // any size fits.
  std::uint8_t mask = 0;
  std::uint8_t kind = 0;  // 0 not allowed, 1 exact, 2 multiple
};

// A strict record paired with another data type keeps the default kind 0 and is always refused.
// Worked cases: UNITS with REAL8 gets exact 16; XY with INT4 gets a multiple of 4 (mask 3); a
// non-strict record with ASCII gets mask 0, so any size; NODATA means exact 0 and BITARRAY exact
// 2.
constexpr auto kSizeRules = [] {
  std::array<std::array<SizeRule, ASCII + 1>, LAST_RECORD_TYPE + 1> rules{};
  // Indexed by data type; INT4 and REAL4 share 4-byte steps, and ASCII, NODATA and BITARRAY need
  // no mask.
  constexpr std::uint8_t masks[ASCII + 1] = {0, 0, 1, 3, 3, 7, 0};
  for (int type = 0; type <= LAST_RECORD_TYPE; ++type) {
    const RecordInfo& info = kRecords[type];
    for (int data_type = 0; data_type <= ASCII; ++data_type) {
      SizeRule& rule = rules[type][data_type];
      if (info.strict && data_type != info.data_type) continue;
      if (data_type == NODATA || data_type == BITARRAY) {
        const int size = data_type == NODATA ? 0 : 2;
        // A strict size that disagrees with the only size the type allows leaves the pair refused.
        if (info.strict && info.size >= 0 && info.size != size) continue;
        rule = {static_cast<std::uint16_t>(size), 0, 1};
      } else if (info.strict && info.size >= 0) {
        // A strict size that is not a whole number of values of this type would leave the pair
        // refused.
        if ((info.size & masks[data_type]) != 0) continue;
        rule = {static_cast<std::uint16_t>(info.size), 0, 1};
      } else {
        rule = {0, masks[data_type], 2};
      }
    }
  }
  return rules;
}();

// Reads and checks the record at `p`. On failure writes a description to `error` (when given).
inline bool read_record(const Byte* p, const Byte* end, const Byte* base, Record& r, std::string* error) {
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (left >= 4) [[likely]] {
    const std::size_t length = be16(p);
    const Byte type = p[2], data_type = p[3];
    // Requiring a length of at least 4 also keeps size = length - 4 from wrapping below zero.
    if (length >= 4 && (length & 1) == 0 && length <= left && type <= LAST_RECORD_TYPE && data_type <= ASCII) [[likely]] {
      const SizeRule rule = kSizeRules[type][data_type];
      const std::size_t size = length - 4;
      if (rule.kind == 1 ? size == rule.exact : rule.kind == 2 && (size & rule.mask) == 0) [[likely]] {
        r.at = p;
        r.data = p + 4;
        r.next = p + length;
        r.size = size;
        r.type = type;
        r.data_type = data_type;
        return true;
      }
    }
  }
  return bad_record(p, end, base, error);
}

// Reads a record of a stream that already passed read_record.
inline void trusted_record(const Byte* p, Record& r) {
  const std::size_t length = be16(p);
  r.at = p;
  r.data = p + 4;
  r.next = p + length;
  r.size = length - 4;
  r.type = p[2];
  r.data_type = p[3];
}

// What can be wrong inside an element.
enum class Fault : std::uint8_t { BadRecord, NotAnElement, Unexpected, Duplicate, Missing, PartialPoint, PointCount, NoValue };

struct ElementFault {
  Fault fault;
  const Byte* record = nullptr;  // the offending record (the element itself for Missing)
  Byte type = 0;                 // its type, or the missing record's type
  std::size_t count = 0;         // PartialPoint: data bytes; PointCount: points
  std::size_t need = 0;          // PointCount: required points, 0 for "at least 1"
};

// Builds the message for a failed element and always returns null, so callers can return its
// result directly. Except for NotAnElement, the text ends with the element kind and offset, for
// example "missing LAYER record (in BOUNDARY element at byte 120)".
[[gnu::cold, gnu::noinline]] const Byte* element_fault(std::string* error, const ElementFault& f, GdsElementKind kind,
                                                       const Byte* element, const Byte* base) {
  if (!error) return nullptr;
  std::string text;
  switch (f.fault) {
    case Fault::BadRecord: text = *error; break;  // already described by read_record
    case Fault::NotAnElement:
      *error = "expected an element, found " + record_name(f.type) + at_byte(f.record, base);
      // A record that starts no element has no kind to name, so no suffix is added.
      return nullptr;
    case Fault::Unexpected: text = "unexpected " + record_name(f.type) + " record" + at_byte(f.record, base); break;
    case Fault::Duplicate: text = "second " + record_name(f.type) + " record" + at_byte(f.record, base); break;
    case Fault::Missing: text = "missing " + record_name(f.type) + " record"; break;
    case Fault::PartialPoint:
      text = "XY record" + at_byte(f.record, base) + " has " + std::to_string(f.count) +
             " data bytes, not a whole number of points";
      break;
    case Fault::PointCount:
      text = "XY record" + at_byte(f.record, base) + " has " + std::to_string(f.count) + " points, expected " +
             (f.need != 0 ? std::to_string(f.need) : std::string("at least 1"));
      break;
    case Fault::NoValue:
      text = "PROPATTR record" + at_byte(f.record, base) + " is followed by " + record_name(f.type) + ", not PROPVALUE";
      break;
  }
  *error = text + " (in " + element_kind_name(kind) + " element" + at_byte(element, base) + ")";
  return nullptr;
}

// Every record type is at most 0x3B, which is below 64, so each has its own bit in the seen mask.
constexpr std::uint64_t bit(Byte type) { return std::uint64_t{1} << type; }
// Above LAST_RECORD_TYPE, so it matches no real record; type_record and missing_record return it
// for "none".
constexpr Byte kNone = 0xFF;

// DATATYPE, TEXTTYPE, BOXTYPE or NODETYPE: the record that gives an element kind its second number.
Byte type_record(GdsElementKind kind) {
  switch (kind) {
    case GdsElementKind::Text: return TEXTTYPE;
    case GdsElementKind::Box: return BOXTYPE;
    case GdsElementKind::Node: return NODETYPE;
    case GdsElementKind::Sref: case GdsElementKind::Aref: return kNone;
    default: return DATATYPE;
  }
}

// Records other than properties and ENDEL that an element kind may hold (each at most once).
bool allowed_in(GdsElementKind kind, Byte type) {
  const bool is_ref = kind == GdsElementKind::Sref || kind == GdsElementKind::Aref;
  const bool is_text = kind == GdsElementKind::Text;
  const bool is_path = kind == GdsElementKind::Path;
  switch (type) {
    case LAYER: return !is_ref;
    // Only the one type record that matches this kind passes; for references type_record gives
    // kNone, so none of the four does.
    case DATATYPE: case TEXTTYPE: case BOXTYPE: case NODETYPE: return type == type_record(kind);
    case XY: case ELFLAGS: case PLEX: case ELKEY: return true;
    case SNAME: return is_ref;
    case COLROW: return kind == GdsElementKind::Aref;
    case STRING: case PRESENTATION: return is_text;
    case STRANS: case MAG: case ANGLE: return is_ref || is_text;
    case WIDTH: case PATHTYPE: return is_path || is_text;
    case BGNEXTN: case ENDEXTN: return is_path;
    default: return false;
  }
}

// The first record an element of this kind cannot do without that is not in `seen`, or kNone.
Byte missing_record(GdsElementKind kind, std::uint64_t seen) {
  const bool is_ref = kind == GdsElementKind::Sref || kind == GdsElementKind::Aref;
  const auto lacks = [&](Byte type) { return (seen & bit(type)) == 0; };
  // The checks run in this order, so an element lacking both LAYER and XY reports LAYER.
  if (!is_ref && lacks(LAYER)) return LAYER;
  if (!is_ref && lacks(type_record(kind))) return type_record(kind);
  if (is_ref && lacks(SNAME)) return SNAME;
  if (kind == GdsElementKind::Aref && lacks(COLROW)) return COLROW;
  if (kind == GdsElementKind::Text && lacks(STRING)) return STRING;
  if (lacks(XY)) return XY;
  return kNone;
}

// Decodes the element starting at `p` into `e`. Returns the position after its ENDEL, or null on a
// malformed element (with a description in `error` when given). Reading a file runs this with
// kCheck on every element, so iterating a structure later decodes (without the checks) only
// elements already known to be well formed.
template <bool kCheck>
const Byte* decode_element(const Byte* p, const Byte* end, const Byte* base, GdsElement& e, std::string* error) {
  Record r;
  // With kCheck every record goes through read_record; without it records are taken as they stand,
  // which holds only for structures that parse_library already accepted.
  const auto next_record = [&](const Byte* at, Record& out) {
    if constexpr (kCheck) {
      return read_record(at, end, base, out, error);
    } else {
      trusted_record(at, out);
      return true;
    }
  };
  if (!next_record(p, r)) return nullptr;
  GdsElementKind kind;
  switch (r.type) {
    case BOUNDARY: kind = GdsElementKind::Boundary; break;
    case PATH: kind = GdsElementKind::Path; break;
    case SREF: kind = GdsElementKind::Sref; break;
    case AREF: kind = GdsElementKind::Aref; break;
    case TEXT: kind = GdsElementKind::Text; break;
    case BOX: kind = GdsElementKind::Box; break;
    case NODE: kind = GdsElementKind::Node; break;
    // The Boundary kind passed here goes unused, because element_fault returns before naming a
    // kind for NotAnElement.
    default: return element_fault(error, {Fault::NotAnElement, p, r.type}, GdsElementKind::Boundary, p, base);
  }
  // Callers reuse one GdsElement across calls, so fields left from the previous element must be
  // cleared first.
  e = GdsElement{};
  e.kind = kind;
  e.offset = static_cast<std::size_t>(p - base);
  const auto fault = [&](const ElementFault& f) { return element_fault(error, f, kind, p, base); };
  std::uint64_t seen = 0;  // one bit per record type met so far
  // Properties may sit between other records. Only the first PROPATTR and the count are kept, and
  // the GdsProperties iterator skips the records in between.
  const Byte* first_property = nullptr;
  std::size_t property_count = 0;

  const Byte* q = r.next;
  for (;;) {
    // read_record has already written this record's description into error; BadRecord only appends
    // the element context.
    if (!next_record(q, r)) return fault({Fault::BadRecord});
    const Byte type = r.type;
    if (type == PROPATTR) {
      Record value;
      if (!next_record(r.next, value)) return fault({Fault::BadRecord});
      // PROPATTR and its PROPVALUE are consumed as one unit, so a PROPVALUE standing alone later
      // reaches allowed_in and is refused as unexpected.
      if (kCheck && value.type != PROPVALUE) return fault({Fault::NoValue, r.at, value.type});
      if (!first_property) first_property = r.at;
      ++property_count;
      q = value.next;
      continue;
    }
    // ENDEL ends the loop before the allowed and duplicate checks, and r still describes it after
    // the loop.
    if (type == ENDEL) break;
    if constexpr (kCheck) {
      if (!allowed_in(kind, type)) return fault({Fault::Unexpected, r.at, type});
      // A second LAYER, XY or STRANS is refused here even when the record itself is well formed.
      if (seen & bit(type)) return fault({Fault::Duplicate, r.at, type});
      seen |= bit(type);
    }
    switch (type) {
      case LAYER: e.layer = be16s(r.data); break;
      case DATATYPE: case TEXTTYPE: case BOXTYPE: case NODETYPE: e.datatype = be16s(r.data); break;
      case XY: {
        const std::size_t count = r.size / 8;
        if constexpr (kCheck) {
          // Each point is two 4-byte integers, 8 bytes in all. read_record only ensured a multiple
          // of 4, so a 12-byte XY fails here.
          if (r.size % 8 != 0) return fault({Fault::PartialPoint, r.at, XY, r.size});
          // SREF takes exactly 1 point and AREF exactly 3, while every other kind needs at least
          // 1; need 0 stands for "at least 1".
          const std::size_t need = kind == GdsElementKind::Sref ? 1 : kind == GdsElementKind::Aref ? 3 : 0;
          if (count == 0 || (need != 0 && count != need)) return fault({Fault::PointCount, r.at, XY, count, need});
        }
        e.points = GdsPoints{r.data, count};
        break;
      }
      case SNAME: e.sname = ascii(r.data, r.size); break;
      case COLROW:
        e.columns = be16s(r.data);
        e.rows = be16s(r.data + 2);
        break;
      case STRING: e.text = ascii(r.data, r.size); break;
      case STRANS: {
        // STRANS, MAG and ANGLE may come in any order, so each creates the transform on first use.
        if (!e.transform) e.transform.emplace();
        // Bit 0x8000 gives reflection, 0x0004 absolute magnification and 0x0002 absolute angle;
        // other bits are ignored.
        const std::uint16_t bits = be16(r.data);
        e.transform->reflection = (bits & 0x8000) != 0;
        e.transform->absolute_magnification = (bits & 0x0004) != 0;
        e.transform->absolute_angle = (bits & 0x0002) != 0;
        break;
      }
      // A MAG or ANGLE without STRANS still describes a transformation (without reflection).
      case MAG:
        if (!e.transform) e.transform.emplace();
        e.transform->magnification = decode_real8(r.data);
        break;
      case ANGLE:
        if (!e.transform) e.transform.emplace();
        e.transform->angle = decode_real8(r.data);
        break;
      case WIDTH: e.width = be32s(r.data); break;
      default: break;
    }
    q = r.next;
  }
  if constexpr (kCheck) {
    // Only after ENDEL is it known which required records never came; the fault points at the
    // element's first record.
    if (const Byte missing = missing_record(kind, seen); missing != kNone) return fault({Fault::Missing, p, missing});
  }
  // properties.last is the ENDEL record; with no properties, first equals it and the range is
  // empty.
  e.properties.last = r.at;
  e.properties.first = first_property ? first_property : r.at;
  e.properties.count = property_count;
  return r.next;
}

// Walks records known to be well formed.
const Byte* skip_record(const Byte* p) { return p + be16(p); }

// Walks the whole stream once: HEADER, BGNLIB and the library header records, then each structure
// from BGNSTR to ENDSTR until ENDLIB. It fails on the first problem with a text giving its byte
// offset.
Result<GdsLibrary> parse_library(std::shared_ptr<GdsBytes> bytes) {
  const Byte* const base = bytes->data;
  const Byte* const end = base + bytes->size;
  std::string error;
  const auto fail = [&](std::string text) -> Result<GdsLibrary> {
    return std::unexpected(KavroError{GdsError{std::move(text)}});
  };
  if (bytes->size == 0) return fail("empty file (0 bytes)");
  // The HEADER bytes are checked before read_record, so a file in some other format gets one plain
  // message instead of a record error.
  if (bytes->size < 4 || base[2] != HEADER || base[3] != INT2) {
    return fail("not a GDSII stream file: no HEADER record at byte 0");
  }
  GdsLibrary library;
  Record r;
  if (!read_record(base, end, base, r, &error)) return fail(error);
  // The content of HEADER is not inspected; the record after it must be BGNLIB.
  if (!read_record(r.next, end, base, r, &error)) return fail(error);
  if (r.type != BGNLIB) return fail("expected BGNLIB" + at_byte(r.at, base) + ", found " + record_name(r.type));

  // Library header, up to the first structure.
  bool have_name = false, have_units = false;
  for (;;) {
    if (!read_record(r.next, end, base, r, &error)) return fail(error);
    // BGNSTR or ENDLIB ends the header, and r is left on that record for the structure loop.
    if (r.type == BGNSTR || r.type == ENDLIB) break;
    switch (r.type) {
      case LIBNAME:
        if (have_name) return fail("second LIBNAME record" + at_byte(r.at, base));
        have_name = true;
        library.name = ascii(r.data, r.size);
        break;
      case UNITS:
        if (have_units) return fail("second UNITS record" + at_byte(r.at, base));
        have_units = true;
        library.dbu_in_user_units = decode_real8(r.data);
        library.dbu_in_meters = decode_real8(r.data + 8);
        // Written as !(x > 0) so that NaN is refused along with zero and negative values.
        if (!(library.dbu_in_meters > 0.0)) {
          return fail("UNITS record" + at_byte(r.at, base) + " gives a database unit of " +
                      shortest(library.dbu_in_meters) + " metres; it must be positive");
        }
        break;
      case LIBDIRSIZE: case SRFNAME: case LIBSECUR: case REFLIBS: case FONTS: case ATTRTABLE:
      case GENERATIONS: case FORMAT: case MASK: case ENDMASKS:
        break;
      default:
        return fail("unexpected " + record_name(r.type) + " record" + at_byte(r.at, base) + " in the library header");
    }
  }
  if (!have_name) return fail("no LIBNAME record before byte " + std::to_string(r.at - base));
  if (!have_units) return fail("no UNITS record before byte " + std::to_string(r.at - base));

  // Structures, up to ENDLIB; anything after ENDLIB is padding.
  GdsElement element;
  while (r.type != ENDLIB) {
    if (r.type != BGNSTR) {
      return fail("unexpected " + record_name(r.type) + " record" + at_byte(r.at, base) +
                  ", expected BGNSTR or ENDLIB");
    }
    GdsStructure s;
    s.offset = static_cast<std::size_t>(r.at - base);
    s.base = base;
    if (!read_record(r.next, end, base, r, &error)) return fail(error);
    if (r.type != STRNAME) {
      return fail("expected STRNAME" + at_byte(r.at, base) + " after BGNSTR, found " + record_name(r.type));
    }
    s.name = ascii(r.data, r.size);
    const Byte* q = r.next;
    // STRCLASS, when present, sits right after STRNAME and is skipped; q then marks where the
    // elements begin.
    if (!read_record(q, end, base, r, &error)) return fail(error);
    if (r.type == STRCLASS) {
      q = r.next;
      if (!read_record(q, end, base, r, &error)) return fail(error);
    }
    // body is the first element, or the ENDSTR itself when the structure is empty, in which case
    // the element loop does not run.
    s.body = q;
    while (r.type != ENDSTR) {
      // Returns the position after the element's ENDEL; the record there must start another
      // element or be ENDSTR, or the next call fails with NotAnElement.
      q = decode_element<true>(q, end, base, element, &error);
      if (!q) return fail(error + " in structure '" + std::string(s.name) + "'");
      ++s.element_count;
      if (element.kind == GdsElementKind::Sref) {
        ++s.reference_count;
      } else if (element.kind == GdsElementKind::Aref && element.columns > 0 && element.rows > 0) {
        s.array_instance_count += static_cast<std::uint64_t>(element.columns) * static_cast<std::uint64_t>(element.rows);
      }
      if (!read_record(q, end, base, r, &error)) return fail(error);
    }
    // body_end points at ENDSTR, which the element iterator uses as its end.
    s.body_end = q;
    // try_emplace keeps the first index for a repeated name, so find_structure returns the
    // earliest structure of that name.
    library.first_by_name.try_emplace(s.name, library.structures.size());
    library.structures.push_back(s);
    // Reads the record after ENDSTR, which the loop condition then checks for ENDLIB and the body
    // for BGNSTR.
    if (!read_record(r.next, end, base, r, &error)) return fail(error);
  }
  // Moving the shared_ptr does not move the buffer, so the string_views and pointers stored above
  // stay valid.
  library.bytes = std::move(bytes);
  return library;
}

}  // namespace

const char* element_kind_name(GdsElementKind kind) {
  switch (kind) {
    case GdsElementKind::Boundary: return "BOUNDARY";
    case GdsElementKind::Path: return "PATH";
    case GdsElementKind::Sref: return "SREF";
    case GdsElementKind::Aref: return "AREF";
    case GdsElementKind::Text: return "TEXT";
    case GdsElementKind::Box: return "BOX";
    case GdsElementKind::Node: return "NODE";
  }
  return "?";
}

// Byte 0 holds the sign bit and a 7-bit exponent in powers of 16 biased by 64; bytes 1 to 7 are a
// 56-bit fraction. Example: 41 10 00 00 00 00 00 00 gives exponent 1 and mantissa 2^52, so power =
// 4 - 56 = -52 and the value is 1.0.
double decode_real8(const unsigned char* p) {
  std::uint64_t mantissa = 0;
  for (int i = 1; i < 8; ++i) mantissa = mantissa << 8 | p[i];
  // mantissa * 16^(exponent - 64) / 2^56; the power of two, 2^-312 to 2^196, is a normal double,
  // so the product is exact apart from rounding the 56-bit mantissa to 53 bits.
  const int power = 4 * ((p[0] & 0x7F) - 64) - 56;
  // The power of two is built directly from its bits: biased exponent power + 1023 and a zero
  // fraction.
  const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(power + 1023) << 52);
  const double value = static_cast<double>(mantissa) * scale;
  // A zero mantissa gives 0.0, or -0.0 when the sign bit is set.
  return (p[0] & 0x80) ? -value : value;
}

// Each point is 8 bytes: x, then y, both big-endian 32-bit integers.
GdsPoint GdsPoints::iterator::operator*() const { return {be32s(p), be32s(p + 4)}; }

// p is a PROPATTR record: its 2-byte attribute follows the 4-byte header, and the value is the
// payload of the PROPVALUE record right after it.
GdsProperty GdsProperties::iterator::operator*() const {
  const Byte* value = skip_record(p);
  return {be16s(p + 4), ascii(value + 4, be16(value) - 4u)};
}

GdsProperties::iterator& GdsProperties::iterator::operator++() {
  p = skip_record(skip_record(p));  // PROPATTR and its PROPVALUE
  while (p != last && p[2] != PROPATTR) p = skip_record(p);
  return *this;
}

// Moves to the element that starts at next and decodes it; at body_end nothing is decoded, and p
// then equals the end iterator's p.
GdsElementIterator& GdsElementIterator::operator++() {
  p = next;
  if (p != end) {
    next = decode_element<false>(p, end, base, element, nullptr);
    if (!next) p = next = end;  // cannot happen for a structure that passed validation
  }
  return *this;
}

// Setting next to body and incrementing once decodes the first element; an empty structure has
// body == body_end, so begin() equals end() at once.
GdsElementIterator GdsElementRange::begin() const {
  GdsElementIterator it;
  it.end = structure->body_end;
  it.base = structure->base;
  it.next = structure->body;
  ++it;
  return it;
}

GdsElementIterator GdsElementRange::end() const {
  GdsElementIterator it;
  it.p = it.next = it.end = structure->body_end;
  it.base = structure->base;
  return it;
}

GdsElementRange elements(const GdsStructure& structure) { return GdsElementRange{&structure}; }

const GdsStructure* GdsLibrary::find_structure(std::string_view structure_name) const {
  const auto it = first_by_name.find(structure_name);
  return it == first_by_name.end() ? nullptr : &structures[it->second];
}

// Copies the bytes into a buffer the library owns, so the caller's data need not outlive the
// returned library.
Result<GdsLibrary> read_gds_bytes(std::string_view data) {
  auto bytes = std::make_shared<GdsBytes>();
  // An exact-size buffer: no slack that an over-read could hide in.
  bytes->owned = std::make_unique_for_overwrite<Byte[]>(data.size());
  // memcpy is skipped for empty input, where data() may be null; parse_library then reports the
  // empty file.
  if (!data.empty()) std::memcpy(bytes->owned.get(), data.data(), data.size());
  bytes->data = bytes->owned.get();
  bytes->size = data.size();
  return parse_library(std::move(bytes));
}

// Opens the file, checks its first four bytes, then reads the whole file into one buffer and
// parses it; I/O errors name the step and the path.
Result<GdsLibrary> read_gds(const std::string& path) {
  const auto fail = [&](const char* step, const std::string& reason) -> Result<GdsLibrary> {
    return std::unexpected(KavroError{GdsError{std::string(step) + " '" + path + "': " + reason}});
  };
  auto file = open_input_file(path);
  if (!file) return fail(file.error().step, file.error().reason);
  const std::uint64_t size = file->size();
  // parse_library on zero bytes yields its "empty file" error, so that message is worded in one
  // place.
  if (size == 0) return parse_library(std::make_shared<GdsBytes>());  // "empty file"
  // The first record decides whether this is a stream file at all, before a buffer the size of the
  // file is asked for: a large file of something else (or a sparse one) is refused at once.
  std::array<Byte, 4> head{};
  auto got = file->read(head.data(), head.size());
  if (!got) return fail("cannot read", std::strerror(got.error()));
  // A short or non-GDSII start is passed on as those few bytes alone, so parse_library words the
  // error exactly as it does for data in memory.
  if (*got < head.size() || head[2] != HEADER || head[3] != INT2) {
    auto bytes = std::make_shared<GdsBytes>();
    bytes->owned = std::make_unique_for_overwrite<Byte[]>(*got);
    std::memcpy(bytes->owned.get(), head.data(), *got);
    bytes->data = bytes->owned.get();
    bytes->size = *got;
    return parse_library(std::move(bytes));  // describes what is wrong with these bytes
  }
  // Only possible where size_t is narrower than 64 bits.
  if (size > std::numeric_limits<std::size_t>::max()) return fail("cannot read", "too large to read into memory");
  ::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto bytes = std::make_shared<GdsBytes>();
  // One buffer of the size the file has now; a file that shrinks meanwhile gives a short read.
  try {
    // The allocation failure is caught, so a huge file gives an error result instead of an
    // exception.
    bytes->owned = std::make_unique_for_overwrite<Byte[]>(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail("cannot read", "no memory for its " + std::to_string(size) + " bytes");
  }
  std::memcpy(bytes->owned.get(), head.data(), head.size());
  got = file->read(bytes->owned.get() + head.size(), static_cast<std::size_t>(size) - head.size());
  if (!got) return fail("cannot read", std::strerror(got.error()));
  bytes->data = bytes->owned.get();
  // Uses the count actually read rather than the earlier size, so a file that shrank is parsed as
  // truncated and read_record reports where it ends.
  bytes->size = head.size() + *got;
  return parse_library(std::move(bytes));
}

}  // namespace kavro
