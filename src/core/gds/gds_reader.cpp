#include "core/gds/gds_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace kavro {
namespace {

using Byte = unsigned char;

// Record types.
enum : Byte {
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

std::uint16_t be16(const Byte* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::int16_t be16s(const Byte* p) { return static_cast<std::int16_t>(be16(p)); }
std::int32_t be32s(const Byte* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                   std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
}

// An ASCII payload without its trailing NUL padding.
std::string_view ascii(const Byte* data, std::size_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  return {reinterpret_cast<const char*>(data), size};
}

struct Record {
  const Byte* at = nullptr;
  const Byte* data = nullptr;
  const Byte* next = nullptr;
  std::size_t size = 0;  // payload bytes
  Byte type = 0;
  Byte data_type = 0;
};

std::string record_name(Byte type) {
  if (type <= LAST_RECORD_TYPE) return kRecords[type].name;
  static constexpr char hex[] = "0123456789ABCDEF";
  return std::string("0x") + hex[type >> 4] + hex[type & 15];
}

std::string at_byte(const Byte* p, const Byte* base) { return " at byte " + std::to_string(p - base); }

std::string shortest(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Reads and checks the record at `p`. On failure writes a description to `error` (when given).
bool read_record(const Byte* p, const Byte* end, const Byte* base, Record& r, std::string* error) {
  const auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (left == 0) return fail("unexpected end of file" + at_byte(p, base));
  if (left < 4) {
    return fail("truncated record header" + at_byte(p, base) + ": " + std::to_string(left) +
                " bytes left, a record header needs 4");
  }
  const std::size_t length = be16(p);
  r.at = p;
  r.type = p[2];
  r.data_type = p[3];
  if (length < 4) {
    return fail("record" + at_byte(p, base) + " has invalid length " + std::to_string(length) +
                " (at least 4 bytes)");
  }
  if (length % 2 != 0) return fail("record" + at_byte(p, base) + " has odd length " + std::to_string(length));
  if (length > left) {
    return fail("truncated " + record_name(r.type) + " record" + at_byte(p, base) + ": length " +
                std::to_string(length) + " but only " + std::to_string(left) + " bytes left in the file");
  }
  if (r.type > LAST_RECORD_TYPE) return fail("unknown record type " + record_name(r.type) + at_byte(p, base));
  r.data = p + 4;
  r.size = length - 4;
  r.next = p + length;
  const RecordInfo& info = kRecords[r.type];
  if (r.data_type > ASCII) {
    return fail(std::string(info.name) + " record" + at_byte(p, base) + " has unknown data type " +
                std::to_string(r.data_type));
  }
  if (info.strict && r.data_type != info.data_type) {
    return fail(std::string(info.name) + " record" + at_byte(p, base) + " has data type " +
                kDataTypeNames[r.data_type] + ", expected " + kDataTypeNames[info.data_type]);
  }
  if (info.strict && info.size >= 0 && r.size != static_cast<std::size_t>(info.size)) {
    return fail(std::string(info.name) + " record" + at_byte(p, base) + " has " + std::to_string(r.size) +
                " data bytes, expected " + std::to_string(info.size));
  }
  bool consistent = true;
  switch (r.data_type) {
    case NODATA: consistent = r.size == 0; break;
    case BITARRAY: consistent = r.size == 2; break;
    case INT2: consistent = r.size % 2 == 0; break;
    case INT4: case REAL4: consistent = r.size % 4 == 0; break;
    case REAL8: consistent = r.size % 8 == 0; break;
    default: break;
  }
  if (!consistent) {
    return fail(std::string(info.name) + " record" + at_byte(p, base) + " has " + std::to_string(r.size) +
                " data bytes, not a whole number of " + kDataTypeNames[r.data_type] + " values");
  }
  return true;
}

bool has_layer(GdsElementKind kind) {
  return kind != GdsElementKind::Sref && kind != GdsElementKind::Aref;
}

// Decodes the element starting at `p` into `e`. Returns the position after its ENDEL, or null on a
// malformed element (with a description in `error` when given). Reading a file runs this on every
// element, so iterating a structure later decodes only elements already known to be well formed.
const Byte* decode_element(const Byte* p, const Byte* end, const Byte* base, GdsElement& e, std::string* error) {
  Record r;
  if (!read_record(p, end, base, r, error)) return nullptr;
  e = GdsElement{};
  e.offset = static_cast<std::size_t>(p - base);
  switch (r.type) {
    case BOUNDARY: e.kind = GdsElementKind::Boundary; break;
    case PATH: e.kind = GdsElementKind::Path; break;
    case SREF: e.kind = GdsElementKind::Sref; break;
    case AREF: e.kind = GdsElementKind::Aref; break;
    case TEXT: e.kind = GdsElementKind::Text; break;
    case BOX: e.kind = GdsElementKind::Box; break;
    case NODE: e.kind = GdsElementKind::Node; break;
    default:
      if (error) *error = "expected an element, found " + record_name(r.type) + at_byte(p, base);
      return nullptr;
  }
  const GdsElementKind kind = e.kind;
  const auto fail = [&](const std::string& text) -> const Byte* {
    if (error) *error = text + " (in " + element_kind_name(kind) + " element" + at_byte(p, base) + ")";
    return nullptr;
  };
  const bool is_ref = kind == GdsElementKind::Sref || kind == GdsElementKind::Aref;
  const bool is_text = kind == GdsElementKind::Text;
  const bool is_path = kind == GdsElementKind::Path;
  const Byte type_record = kind == GdsElementKind::Text   ? TEXTTYPE
                           : kind == GdsElementKind::Box  ? BOXTYPE
                           : kind == GdsElementKind::Node ? NODETYPE
                           : is_ref                       ? 0xFF
                                                          : DATATYPE;
  std::uint64_t seen = 0;  // one bit per record type met so far
  bool seen_strans = false, seen_mag = false, seen_angle = false, seen_pathtype = false;
  const Byte* first_property = nullptr;
  std::size_t property_count = 0;
  const auto once = [&](const Record& rec) -> bool {
    const std::uint64_t bit = std::uint64_t{1} << rec.type;
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  const auto duplicate = [&](const Record& rec) {
    return fail("second " + record_name(rec.type) + " record" + at_byte(rec.at, base));
  };
  const auto unexpected = [&](const Record& rec) {
    return fail("unexpected " + record_name(rec.type) + " record" + at_byte(rec.at, base));
  };

  const Byte* q = r.next;
  for (;;) {
    if (!read_record(q, end, base, r, error)) {
      if (error) *error += std::string(" (in ") + element_kind_name(kind) + " element" + at_byte(p, base) + ")";
      return nullptr;
    }
    switch (r.type) {
      case ENDEL: {
        const auto missing = [&](Byte type) {
          return fail(std::string("missing ") + kRecords[type].name + " record");
        };
        if (has_layer(kind) && !(seen & (std::uint64_t{1} << LAYER))) return missing(LAYER);
        if (has_layer(kind) && !(seen & (std::uint64_t{1} << type_record))) return missing(type_record);
        if (is_ref && !(seen & (std::uint64_t{1} << SNAME))) return missing(SNAME);
        if (kind == GdsElementKind::Aref && !(seen & (std::uint64_t{1} << COLROW))) return missing(COLROW);
        if (is_text && !(seen & (std::uint64_t{1} << STRING))) return missing(STRING);
        if (!(seen & (std::uint64_t{1} << XY))) return missing(XY);
        e.properties.last = r.at;
        e.properties.first = first_property ? first_property : r.at;
        e.properties.count = property_count;
        return r.next;
      }
      case LAYER:
        if (!has_layer(kind)) return unexpected(r);
        if (!once(r)) return duplicate(r);
        e.layer = be16s(r.data);
        break;
      case DATATYPE: case TEXTTYPE: case BOXTYPE: case NODETYPE:
        if (r.type != type_record) return unexpected(r);
        if (!once(r)) return duplicate(r);
        e.datatype = be16s(r.data);
        break;
      case XY: {
        if (!once(r)) return duplicate(r);
        if (r.size % 8 != 0) {
          return fail("XY record" + at_byte(r.at, base) + " has " + std::to_string(r.size) +
                      " data bytes, not a whole number of points");
        }
        const std::size_t count = r.size / 8;
        const std::size_t need = kind == GdsElementKind::Sref ? 1 : kind == GdsElementKind::Aref ? 3 : 0;
        if (count == 0 || (need != 0 && count != need)) {
          return fail("XY record" + at_byte(r.at, base) + " has " + std::to_string(count) + " points, expected " +
                      (need != 0 ? std::to_string(need) : std::string("at least 1")));
        }
        e.points = GdsPoints{r.data, count};
        break;
      }
      case SNAME:
        if (!is_ref) return unexpected(r);
        if (!once(r)) return duplicate(r);
        e.sname = ascii(r.data, r.size);
        break;
      case COLROW:
        if (kind != GdsElementKind::Aref) return unexpected(r);
        if (!once(r)) return duplicate(r);
        e.columns = be16s(r.data);
        e.rows = be16s(r.data + 2);
        break;
      case STRING:
        if (!is_text) return unexpected(r);
        if (!once(r)) return duplicate(r);
        e.text = ascii(r.data, r.size);
        break;
      case STRANS: {
        if (!is_ref && !is_text) return unexpected(r);
        if (seen_strans) return duplicate(r);
        seen_strans = true;
        if (!e.transform) e.transform.emplace();
        const std::uint16_t bits = be16(r.data);
        e.transform->reflection = (bits & 0x8000) != 0;
        e.transform->absolute_magnification = (bits & 0x0004) != 0;
        e.transform->absolute_angle = (bits & 0x0002) != 0;
        break;
      }
      case MAG: case ANGLE: {
        if (!is_ref && !is_text) return unexpected(r);
        bool& flag = r.type == MAG ? seen_mag : seen_angle;
        if (flag) return duplicate(r);
        flag = true;
        // A MAG or ANGLE without STRANS still describes a transformation (without reflection).
        if (!e.transform) e.transform.emplace();
        (r.type == MAG ? e.transform->magnification : e.transform->angle) = decode_real8(r.data);
        break;
      }
      case WIDTH:
        if (!is_path && !is_text) return unexpected(r);
        if (!once(r)) return duplicate(r);
        e.width = be32s(r.data);
        break;
      case PATHTYPE:
        if (!is_path && !is_text) return unexpected(r);
        if (seen_pathtype) return duplicate(r);
        seen_pathtype = true;
        break;
      case BGNEXTN: case ENDEXTN:
        if (!is_path) return unexpected(r);
        break;
      case PRESENTATION:
        if (!is_text) return unexpected(r);
        break;
      case ELFLAGS: case PLEX: case ELKEY:
        break;
      case PROPATTR: {
        Record value;
        if (!read_record(r.next, end, base, value, error)) {
          if (error) *error += std::string(" (in ") + element_kind_name(kind) + " element" + at_byte(p, base) + ")";
          return nullptr;
        }
        if (value.type != PROPVALUE) {
          return fail("PROPATTR record" + at_byte(r.at, base) + " is followed by " + record_name(value.type) +
                      ", not PROPVALUE");
        }
        if (!first_property) first_property = r.at;
        ++property_count;
        q = value.next;
        continue;
      }
      default:
        return unexpected(r);
    }
    q = r.next;
  }
}

// Walks records known to be well formed.
const Byte* skip_record(const Byte* p) { return p + be16(p); }

Result<GdsLibrary> parse_library(std::shared_ptr<GdsBytes> bytes) {
  const Byte* const base = bytes->data;
  const Byte* const end = base + bytes->size;
  std::string error;
  const auto fail = [&](std::string text) -> Result<GdsLibrary> {
    return std::unexpected(KavroError{GdsError{std::move(text)}});
  };
  if (bytes->size == 0) return fail("empty file (0 bytes)");
  if (bytes->size < 4 || base[2] != HEADER || base[3] != INT2) {
    return fail("not a GDSII stream file: no HEADER record at byte 0");
  }
  GdsLibrary library;
  Record r;
  if (!read_record(base, end, base, r, &error)) return fail(error);
  if (!read_record(r.next, end, base, r, &error)) return fail(error);
  if (r.type != BGNLIB) return fail("expected BGNLIB" + at_byte(r.at, base) + ", found " + record_name(r.type));

  // Library header, up to the first structure.
  bool have_name = false, have_units = false;
  for (;;) {
    if (!read_record(r.next, end, base, r, &error)) return fail(error);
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
    if (!read_record(q, end, base, r, &error)) return fail(error);
    if (r.type == STRCLASS) {
      q = r.next;
      if (!read_record(q, end, base, r, &error)) return fail(error);
    }
    s.body = q;
    while (r.type != ENDSTR) {
      q = decode_element(q, end, base, element, &error);
      if (!q) return fail(error + " in structure '" + std::string(s.name) + "'");
      ++s.element_count;
      if (element.kind == GdsElementKind::Sref) {
        ++s.reference_count;
      } else if (element.kind == GdsElementKind::Aref && element.columns > 0 && element.rows > 0) {
        s.array_instance_count += static_cast<std::uint64_t>(element.columns) * static_cast<std::uint64_t>(element.rows);
      }
      if (!read_record(q, end, base, r, &error)) return fail(error);
    }
    s.body_end = q;
    library.first_by_name.try_emplace(s.name, library.structures.size());
    library.structures.push_back(s);
    if (!read_record(r.next, end, base, r, &error)) return fail(error);
  }
  library.bytes = std::move(bytes);
  return library;
}

}  // namespace

GdsBytes::~GdsBytes() {
  if (mapped && data) munmap(const_cast<Byte*>(data), size);
}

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

double decode_real8(const unsigned char* p) {
  std::uint64_t mantissa = 0;
  for (int i = 1; i < 8; ++i) mantissa = mantissa << 8 | p[i];
  const int exponent = (p[0] & 0x7F) - 64;
  const double value = std::ldexp(static_cast<double>(mantissa), 4 * exponent - 56);
  return (p[0] & 0x80) ? -value : value;
}

GdsPoint GdsPoints::iterator::operator*() const { return {be32s(p), be32s(p + 4)}; }

GdsProperty GdsProperties::iterator::operator*() const {
  const Byte* value = skip_record(p);
  return {be16s(p + 4), ascii(value + 4, be16(value) - 4u)};
}

GdsProperties::iterator& GdsProperties::iterator::operator++() {
  p = skip_record(skip_record(p));  // PROPATTR and its PROPVALUE
  while (p != last && p[2] != PROPATTR) p = skip_record(p);
  return *this;
}

GdsElementIterator& GdsElementIterator::operator++() {
  p = next;
  if (p != end) {
    next = decode_element(p, end, base, element, nullptr);
    if (!next) p = next = end;  // cannot happen for a structure that passed validation
  }
  return *this;
}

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

Result<GdsLibrary> read_gds_bytes(std::string_view data) {
  auto bytes = std::make_shared<GdsBytes>();
  bytes->owned.assign(data.begin(), data.end());  // an exact-size buffer: no slack to over-read into
  bytes->data = bytes->owned.data();
  bytes->size = bytes->owned.size();
  return parse_library(std::move(bytes));
}

Result<GdsLibrary> read_gds(const std::string& path) {
  const auto os_error = [&](const char* what) -> Result<GdsLibrary> {
    return std::unexpected(KavroError{GdsError{std::string(what) + " '" + path + "': " + std::strerror(errno)}});
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error("cannot open");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return os_error("cannot read");
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return os_error("cannot read");
  }
  auto bytes = std::make_shared<GdsBytes>();
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::madvise(map, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
      bytes->data = static_cast<const Byte*>(map);
      bytes->size = static_cast<std::size_t>(st.st_size);
      bytes->mapped = true;
    }
  }
  if (!bytes->mapped) {
    // Pipes, special files and file systems that cannot map: read it all.
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return os_error("cannot read");
      }
      bytes->owned.insert(bytes->owned.end(), buffer, buffer + n);
    }
    bytes->owned.shrink_to_fit();
    bytes->data = bytes->owned.data();
    bytes->size = bytes->owned.size();
  }
  ::close(fd);
  return parse_library(std::move(bytes));
}

}  // namespace kavro
