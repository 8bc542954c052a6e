/*
 * Builds GDSII byte streams in memory for tests. GdsWriter appends everything to its `bytes`
 * string. Each typed helper formats a big-endian payload and passes it to `record`, which writes
 * the four-byte header of length, record type and data type. The element helpers (`boundary`,
 * `sref`, `aref`) write the element's opening record, its body records and a closing ENDEL. A
 * well-formed file is `header()`, then `begin_structure`, elements and `end_structure` for each
 * cell, then `end_library()`. Nothing enforces that order, so a test can also build malformed
 * streams. `write_temp_file` puts the bytes on disk for readers that take a path.
 */
#pragma once
// A GDSII record writer for tests: builds well-formed files element by element, and lets a test
// write any record (wrong lengths, types, order) to build malformed ones.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kavro::test {

namespace rec {
// Record type codes, written into the third byte of each record header.
enum : std::uint8_t {
  HEADER = 0x00, BGNLIB = 0x01, LIBNAME = 0x02, UNITS = 0x03, ENDLIB = 0x04, BGNSTR = 0x05,
  STRNAME = 0x06, ENDSTR = 0x07, BOUNDARY = 0x08, PATH = 0x09, SREF = 0x0A, AREF = 0x0B, TEXT = 0x0C,
  LAYER = 0x0D, DATATYPE = 0x0E, WIDTH = 0x0F, XY = 0x10, ENDEL = 0x11, SNAME = 0x12, COLROW = 0x13,
  NODE = 0x15, TEXTTYPE = 0x16, STRING = 0x19, STRANS = 0x1A, MAG = 0x1B, ANGLE = 0x1C,
  PATHTYPE = 0x21, ELFLAGS = 0x26, NODETYPE = 0x2A, PROPATTR = 0x2B, PROPVALUE = 0x2C, BOX = 0x2D,
  BOXTYPE = 0x2E, STRCLASS = 0x34,
};
// Data type codes, written into the fourth header byte. The typed helpers pair each record with
// its matching code, while `record()` accepts any combination.
enum : std::uint8_t { NODATA = 0, BITARRAY = 1, INT2 = 2, INT4 = 3, REAL4 = 4, REAL8 = 5, ASCII = 6 };
}  // namespace rec

// GDSII 8-byte real: sign, 7-bit excess-64 exponent of 16, 56-bit mantissa.
inline std::string real8(double value) {
  std::string out(8, '\0');
  // Zero has no normalised form, so it is eight zero bytes, keeping only the sign bit for -0.0.
  if (value == 0.0) {
    if (std::signbit(value)) out[0] = '\x80';
    return out;
  }
  unsigned char sign = value < 0 ? 0x80 : 0;
  value = std::fabs(value);
  // Normalises the magnitude into [1/16, 1) in steps of 16. For example, 1.0 becomes 1/16 with
  // exponent 65, so the mantissa is 2^52 and the bytes are 0x41, 0x10 and six zeros.
  int exponent = 64;
  while (value >= 1.0) value /= 16.0, ++exponent;
  while (value < 1.0 / 16.0) value *= 16.0, --exponent;
  auto mantissa = static_cast<std::uint64_t>(std::llround(std::ldexp(value, 56)));
  // Rounding a value just below 1 after normalisation can give 2^56, which no longer fits in 56
  // bits. Dropping one hex digit and raising the exponent keeps the value.
  if (mantissa >= (std::uint64_t{1} << 56)) mantissa >>= 4, ++exponent;
  out[0] = static_cast<char>(sign | exponent);
  // Writes the 56-bit mantissa big-endian into bytes 1 to 7.
  for (int i = 7; i >= 1; --i, mantissa >>= 8) out[i] = static_cast<char>(mantissa & 0xFF);
  return out;
}

// A nullopt magnification or angle leaves that record out entirely rather than writing a default
// value.
struct Transform {
  bool reflection = false;
  std::optional<double> magnification;
  std::optional<double> angle;
};

using Properties = std::vector<std::pair<std::int16_t, std::string>>;

struct Ref {
  std::string cell;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<Transform> transform = std::nullopt;
  Properties properties = {};
};

// `columns` and `rows` go into COLROW as given. `points` are written verbatim, so a test can pass
// more or fewer than three.
struct ArrayRef {
  std::string cell;
  std::int16_t columns = 1;
  std::int16_t rows = 1;
  std::vector<std::pair<std::int32_t, std::int32_t>> points;  // P0, P1, P2
  std::optional<Transform> transform;
  Properties properties;
};

struct GdsWriter {
  std::string bytes;

  // One record; `length` overrides the length field.
  GdsWriter& record(std::uint8_t type, std::uint8_t data_type, std::string_view payload = {},
                    std::optional<std::uint16_t> length = std::nullopt) {
    // The length field counts the four header bytes plus the payload; for example, an ASCII "LIB"
    // padded to 4 bytes gives 8. An override changes only the length field, never the payload.
    // Only the low 16 bits of `n` are written, so payloads longer than 65531 bytes wrap.
    const std::size_t n = length ? *length : payload.size() + 4;
    bytes += static_cast<char>((n >> 8) & 0xFF);
    bytes += static_cast<char>(n & 0xFF);
    bytes += static_cast<char>(type);
    bytes += static_cast<char>(data_type);
    bytes += payload;
    return *this;
  }
  GdsWriter& nodata(std::uint8_t type) { return record(type, rec::NODATA); }
  GdsWriter& int2(std::uint8_t type, std::initializer_list<std::int16_t> values) {
    std::string payload;
    for (std::int16_t v : values) {
      // Big-endian two's complement, so -1 becomes 0xFF 0xFF.
      payload += static_cast<char>((static_cast<std::uint16_t>(v) >> 8) & 0xFF);
      payload += static_cast<char>(static_cast<std::uint16_t>(v) & 0xFF);
    }
    return record(type, rec::INT2, payload);
  }
  GdsWriter& bits(std::uint8_t type, std::uint16_t value) {
    const char payload[2] = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    return record(type, rec::BITARRAY, std::string_view(payload, 2));
  }
  GdsWriter& int4(std::uint8_t type, const std::vector<std::int32_t>& values) {
    std::string payload;
    for (std::int32_t v : values) {
      // Four bytes per value, most significant byte first, so negative coordinates survive.
      const auto u = static_cast<std::uint32_t>(v);
      for (int shift = 24; shift >= 0; shift -= 8) payload += static_cast<char>((u >> shift) & 0xFF);
    }
    return record(type, rec::INT4, payload);
  }
  GdsWriter& reals(std::uint8_t type, std::initializer_list<double> values) {
    std::string payload;
    for (double v : values) payload += real8(v);
    return record(type, rec::REAL8, payload);
  }
  // An ASCII record, padded with one NUL to an even length.
  GdsWriter& ascii(std::uint8_t type, std::string_view text) {
    std::string payload(text);
    if (payload.size() % 2) payload += '\0';
    return record(type, rec::ASCII, payload);
  }
  GdsWriter& xy(const std::vector<std::pair<std::int32_t, std::int32_t>>& points) {
    std::vector<std::int32_t> values;
    for (auto [x, y] : points) values.push_back(x), values.push_back(y);
    return int4(rec::XY, values);
  }

  // Writes the four library records that must come before any structure. Its timestamps are fixed,
  // so the output is byte-for-byte repeatable.
  GdsWriter& header(std::string_view name = "LIB", double user_unit = 0.001, double meters = 1e-9) {
    int2(rec::HEADER, {600});
    int2(rec::BGNLIB, {2024, 1, 1, 0, 0, 0, 2024, 1, 1, 0, 0, 0});
    ascii(rec::LIBNAME, name);
    return reals(rec::UNITS, {user_unit, meters});
  }
  GdsWriter& end_library() { return nodata(rec::ENDLIB); }
  GdsWriter& begin_structure(std::string_view name) {
    int2(rec::BGNSTR, {2024, 1, 1, 0, 0, 0, 2024, 1, 1, 0, 0, 0});
    return ascii(rec::STRNAME, name);
  }
  GdsWriter& end_structure() { return nodata(rec::ENDSTR); }

  GdsWriter& properties(const Properties& props) {
    for (const auto& [attribute, value] : props) {
      int2(rec::PROPATTR, {attribute});
      ascii(rec::PROPVALUE, value);
    }
    return *this;
  }
  GdsWriter& transform(const std::optional<Transform>& t) {
    if (!t) return *this;
    // Whenever a transform is given, STRANS is written, even without reflection; reflection sets
    // its top bit.
    bits(rec::STRANS, t->reflection ? 0x8000 : 0);
    if (t->magnification) reals(rec::MAG, {*t->magnification});
    if (t->angle) reals(rec::ANGLE, {*t->angle});
    return *this;
  }
  GdsWriter& boundary(std::int16_t layer, std::int16_t datatype,
                      const std::vector<std::pair<std::int32_t, std::int32_t>>& points, const Properties& props = {}) {
    nodata(rec::BOUNDARY);
    int2(rec::LAYER, {layer});
    int2(rec::DATATYPE, {datatype});
    xy(points);
    properties(props);
    return nodata(rec::ENDEL);
  }
  // A closed w x h rectangle at (x, y).
  GdsWriter& rectangle(std::int16_t layer, std::int16_t datatype, std::int32_t x, std::int32_t y, std::int32_t w,
                       std::int32_t h) {
    // Uses five points, the last repeating the first, so the boundary is explicitly closed.
    return boundary(layer, datatype, {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}});
  }
  GdsWriter& sref(const Ref& ref) {
    nodata(rec::SREF);
    ascii(rec::SNAME, ref.cell);
    transform(ref.transform);
    xy({{ref.x, ref.y}});
    properties(ref.properties);
    return nodata(rec::ENDEL);
  }
  GdsWriter& aref(const ArrayRef& ref) {
    nodata(rec::AREF);
    ascii(rec::SNAME, ref.cell);
    transform(ref.transform);
    int2(rec::COLROW, {ref.columns, ref.rows});
    xy(ref.points);
    properties(ref.properties);
    return nodata(rec::ENDEL);
  }
  // A structure holding one rectangle, for cells that only need to exist.
  GdsWriter& leaf(std::string_view name) { return begin_structure(name).rectangle(1, 0, 0, 0, 10, 10).end_structure(); }
};

// Writes bytes to a fresh file in the test temporary directory and returns its path.
inline std::string write_temp_file(std::string_view name, std::string_view bytes) {
  const auto dir = std::filesystem::temp_directory_path() / "kavro_gds_tests";
  std::filesystem::create_directories(dir);
  // Suffixing the process id keeps parallel test processes apart. Within one process, reusing a
  // name overwrites the earlier file.
  const auto path = (dir / (std::string(name) + "_" + std::to_string(::getpid()))).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // If the file cannot be opened, the path is still returned. A reader then finds no file rather
  // than the test stopping here.
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

}  // namespace kavro::test
