/*
 * Checks the GDSII stream reader through both entry points: read_gds_bytes on an in-memory string
 * and read_gds on a path. Test streams come from GdsWriter, built either record by record or
 * through rich_file. rich_file holds every element kind and is reused for decoding checks,
 * every-prefix truncation and every-byte corruption. Malformed input is judged by a substring of
 * the error text, which names the record and its byte offset. The helpers turn a Result into that
 * text, or into lists of elements and property pairs. File tests cover missing paths, directories,
 * special files, a symlink and a sparse file, and remove the temporary files they create.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../fuzz/gds_exercise.hpp"
#include "core/gds/gds_reader.hpp"
#include "gds_test_writer.hpp"

using namespace kavro;
using namespace kavro::test;

namespace {

// Returns the empty string on success, so callers can test with .empty(). On failure it also
// checks that the error holds the GdsError alternative before rendering it with display.
std::string error_text(const Result<GdsLibrary>& result) {
  if (result) return "";
  EXPECT_TRUE(std::holds_alternative<GdsError>(result.error()));
  return display(result.error());
}

// Copies every element yielded by elements(s) into a vector, so tests can index them and compare
// their number with the structure's own counters.
std::vector<GdsElement> all_elements(const GdsStructure& s) {
  std::vector<GdsElement> out;
  for (const GdsElement& e : elements(s)) out.push_back(e);
  return out;
}

// Flattens properties into (attribute, value) pairs in file order. The value is turned into
// std::string so the pairs compare by content against literal expectations.
std::vector<std::pair<std::int16_t, std::string>> props_of(const GdsElement& e) {
  std::vector<std::pair<std::int16_t, std::string>> out;
  for (const GdsProperty p : e.properties) out.emplace_back(p.attribute, std::string(p.value));
  return out;
}

// A file with every element kind and the optional parts of references.
std::string rich_file() {
  GdsWriter w;
  w.header("MYLIB", 0.001, 1e-9);
  w.begin_structure("leaf");
  w.boundary(1, 2, {{0, 0}, {10, 0}, {10, -5}, {0, 0}}, {{5, "edge"}, {7, "odd"}});
  w.nodata(rec::PATH).int2(rec::LAYER, {3}).int2(rec::DATATYPE, {4}).int2(rec::PATHTYPE, {0});
  w.int4(rec::WIDTH, {250}).xy({{0, 0}, {100, 0}}).nodata(rec::ENDEL);
  w.nodata(rec::TEXT).int2(rec::LAYER, {5}).int2(rec::TEXTTYPE, {6}).bits(rec::STRANS, 0);
  w.xy({{1, 2}}).ascii(rec::STRING, "label").nodata(rec::ENDEL);
  w.nodata(rec::BOX).int2(rec::LAYER, {7}).int2(rec::BOXTYPE, {8});
  w.xy({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}).nodata(rec::ENDEL);
  w.nodata(rec::NODE).int2(rec::LAYER, {9}).int2(rec::NODETYPE, {10}).xy({{3, 3}}).nodata(rec::ENDEL);
  w.end_structure();
  w.begin_structure("top");
  // Attribute 1 comes before attribute 0, so the test can show that properties keep file order and
  // are not sorted.
  w.sref({"leaf", 100, -200, Transform{true, 2.0, 90.0}, {{1, "x"}, {0, "mmi_1"}}});
  // The minimum and maximum of int32_t, with no transform, check that the full signed coordinate
  // range survives decoding.
  w.sref({"leaf", -2147483647 - 1, 2147483647, std::nullopt, {}});
  // A row count of -2 is stored as read but yields no array instances. The transform has an angle
  // and no magnification, so magnification must come back empty.
  w.aref({"leaf", 3, -2, {{0, 0}, {30, 0}, {0, 20}}, Transform{false, std::nullopt, 270.0}, {}});
  w.end_structure();
  w.begin_structure("leaf").end_structure();  // a second, empty structure of the same name
  w.end_library();
  return w.bytes;
}

}  // namespace

TEST(GdsReader, DeliversLibraryStructuresAndElementsInFileOrder) {
  const auto lib = read_gds_bytes(rich_file());
  ASSERT_TRUE(lib) << display(lib.error());
  EXPECT_EQ(lib->name, "MYLIB");
  EXPECT_DOUBLE_EQ(lib->dbu_in_user_units, 0.001);
  EXPECT_DOUBLE_EQ(lib->dbu_in_meters, 1e-9);
  ASSERT_EQ(lib->structures.size(), 3u);
  EXPECT_EQ(lib->structures[0].name, "leaf");
  EXPECT_EQ(lib->structures[1].name, "top");
  EXPECT_EQ(lib->structures[2].name, "leaf");
  // Of the two structures named "leaf", find_structure returns the first; an unknown name gives
  // nullptr.
  EXPECT_EQ(lib->find_structure("leaf"), &lib->structures[0]);
  EXPECT_EQ(lib->find_structure("top"), &lib->structures[1]);
  EXPECT_EQ(lib->find_structure("nope"), nullptr);

  const auto leaf = all_elements(lib->structures[0]);
  ASSERT_EQ(leaf.size(), 5u);
  EXPECT_EQ(lib->structures[0].element_count, 5u);
  const GdsElement& b = leaf[0];
  EXPECT_EQ(b.kind, GdsElementKind::Boundary);
  EXPECT_EQ(b.layer, 1);
  EXPECT_EQ(b.datatype, 2);
  ASSERT_EQ(b.points.size(), 4u);
  EXPECT_EQ(b.points[2], (GdsPoint{10, -5}));
  EXPECT_EQ(std::vector<GdsPoint>(b.points.begin(), b.points.end()),
            (std::vector<GdsPoint>{{0, 0}, {10, 0}, {10, -5}, {0, 0}}));
  EXPECT_EQ(props_of(b), (std::vector<std::pair<std::int16_t, std::string>>{{5, "edge"}, {7, "odd"}}));
  EXPECT_EQ(leaf[1].kind, GdsElementKind::Path);
  EXPECT_EQ(leaf[1].layer, 3);
  EXPECT_EQ(leaf[1].datatype, 4);
  EXPECT_EQ(leaf[1].width, 250);
  EXPECT_TRUE(leaf[1].properties.empty());
  EXPECT_EQ(leaf[2].kind, GdsElementKind::Text);
  EXPECT_EQ(leaf[2].datatype, 6);
  EXPECT_EQ(leaf[2].text, "label");
  EXPECT_EQ(leaf[3].kind, GdsElementKind::Box);
  EXPECT_EQ(leaf[3].datatype, 8);
  EXPECT_EQ(leaf[4].kind, GdsElementKind::Node);
  EXPECT_EQ(leaf[4].datatype, 10);

  const auto top = all_elements(lib->structures[1]);
  ASSERT_EQ(top.size(), 3u);
  // The structure holds three references but the expected count is 2. The AREF adds no array
  // instances because its rows value is -2.
  EXPECT_EQ(lib->structures[1].reference_count, 2u);
  EXPECT_EQ(lib->structures[1].array_instance_count, 0u);  // rows < 1
  const GdsElement& s = top[0];
  EXPECT_EQ(s.kind, GdsElementKind::Sref);
  EXPECT_EQ(s.sname, "leaf");  // the NUL padding of the odd-length name is gone
  ASSERT_TRUE(s.transform);
  EXPECT_TRUE(s.transform->reflection);
  EXPECT_EQ(s.transform->magnification, 2.0);
  EXPECT_EQ(s.transform->angle, 90.0);
  EXPECT_EQ(s.points[0], (GdsPoint{100, -200}));
  EXPECT_EQ(props_of(s), (std::vector<std::pair<std::int16_t, std::string>>{{1, "x"}, {0, "mmi_1"}}));
  EXPECT_FALSE(top[1].transform);
  // INT32_MIN is spelled -2147483647 - 1 because the literal 2147483648 does not fit in int, so
  // negating it would not give an int value.
  EXPECT_EQ(top[1].points[0], (GdsPoint{-2147483647 - 1, 2147483647}));
  const GdsElement& a = top[2];
  EXPECT_EQ(a.kind, GdsElementKind::Aref);
  EXPECT_EQ(a.columns, 3);
  EXPECT_EQ(a.rows, -2);
  ASSERT_EQ(a.points.size(), 3u);
  EXPECT_EQ(a.points[1], (GdsPoint{30, 0}));
  ASSERT_TRUE(a.transform);
  EXPECT_FALSE(a.transform->reflection);
  // magnification is an optional here, so EXPECT_FALSE checks that it is absent, not that it
  // equals zero.
  EXPECT_FALSE(a.transform->magnification);
  EXPECT_EQ(a.transform->angle, 270.0);
  // Offsets point at the element's first record.
  EXPECT_EQ(static_cast<unsigned char>(rich_file()[a.offset + 2]), rec::AREF);

  // The duplicate "leaf" is kept as a structure of its own, with no elements.
  EXPECT_TRUE(all_elements(lib->structures[2]).empty());
}

TEST(GdsReader, DecodesExcess64Reals) {
  struct Case {
    const char* bytes;
    double value;
  };
  // Hand-encoded: exponent byte (sign, excess-64 power of 16) then a 56-bit fraction.
  const Case cases[] = {
      {"\x41\x10\x00\x00\x00\x00\x00\x00", 1.0},
      {"\xC1\x10\x00\x00\x00\x00\x00\x00", -1.0},
      {"\x42\x5A\x00\x00\x00\x00\x00\x00", 90.0},
      {"\x40\x80\x00\x00\x00\x00\x00\x00", 0.5},
      {"\x00\x00\x00\x00\x00\x00\x00\x00", 0.0},
      {"\x3E\x41\x89\x37\x4B\xC6\xA7\xF0", 0.001},
      {"\x39\x44\xB8\x2F\xA0\x9B\x5A\x54", 1e-9},
  };
  // The cases are passed as raw pointers rather than strings because several contain zero bytes,
  // which would end a C string early.
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(decode_real8(reinterpret_cast<const unsigned char*>(c.bytes)), c.value) << c.value;
  }
  // The test writer's encoder and the decoder agree exactly.
  for (double v : {1e-9, 0.001, 45.7, -270.0, 1e-6, 123456.789, 3.0e20}) {
    const std::string bytes = real8(v);
    // EXPECT_EQ rather than EXPECT_DOUBLE_EQ: the round trip through real8 must restore every bit,
    // including for a negative angle and for 3.0e20.
    EXPECT_EQ(decode_real8(reinterpret_cast<const unsigned char*>(bytes.data())), v);
  }
}

TEST(GdsReader, IgnoresPaddingAfterEndlibAndAcceptsOptionalRecords) {
  // The library header is built by hand rather than with header(), so optional records can sit
  // between the mandatory ones.
  GdsWriter w;
  w.int2(rec::HEADER, {5}).int2(rec::BGNLIB, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  w.int2(0x39, {10});                      // LIBDIRSIZE before the name
  w.ascii(rec::LIBNAME, "L").ascii(0x1F, "reflib");  // REFLIBS
  w.reals(rec::UNITS, {0.001, 1e-9}).int2(0x22, {3});  // GENERATIONS after the units
  w.begin_structure("s").bits(rec::STRCLASS, 0);
  w.nodata(rec::BOUNDARY).bits(rec::ELFLAGS, 0).int2(rec::LAYER, {1}).int2(rec::DATATYPE, {0});
  w.xy({{0, 0}, {1, 0}, {1, 1}, {0, 0}}).nodata(rec::ENDEL);
  w.end_structure().end_library();
  // Pads with zeros up to the next multiple of 2048. If the size is already a multiple, a whole
  // 2048-byte block is added, since 2048 - 0 is 2048. The reader must stop at ENDLIB instead of
  // parsing the zeros as records.
  w.bytes += std::string(2048 - w.bytes.size() % 2048, '\0');
  const auto lib = read_gds_bytes(w.bytes);
  ASSERT_TRUE(lib) << display(lib.error());
  ASSERT_EQ(lib->structures.size(), 1u);
  // STRCLASS and ELFLAGS are accepted, and the boundary still counts as the single element.
  EXPECT_EQ(all_elements(lib->structures[0]).size(), 1u);
}

TEST(GdsReader, MalformedStreamsNameTheProblemAndItsOffset) {
  // Each case: the bytes after a valid library header (HEADER, BGNLIB, LIBNAME "LIB", UNITS) of
  // 62 bytes, and the text the error must contain.
  const std::string head = GdsWriter{}.header().bytes;
  // 62 = HEADER 6 + BGNLIB 28 + LIBNAME "LIB" padded to 4 data bytes (8) + UNITS with two 8-byte
  // reals (20).
  ASSERT_EQ(head.size(), 62u);
  // Wraps a body in BGNSTR, STRNAME "s", ENDSTR and ENDLIB, so each case states only the element
  // bytes. The body starts 34 bytes into the tail.
  const auto strukt = [](std::string body) {
    return GdsWriter{}.begin_structure("s").bytes + body + GdsWriter{}.end_structure().end_library().bytes;
  };
  // Runs a builder on a fresh writer and returns its bytes, so a case can emit partial or
  // misplaced records that the structured helpers would not produce.
  const auto raw = [](auto build) {
    GdsWriter w;
    build(w);
    return w.bytes;
  };
  // The first element of strukt(...) starts at byte 62 + 28 (BGNSTR) + 6 (STRNAME "s") = 96.
  struct Case {
    const char* what;
    std::string tail;
    const char* expect;
  };
  // Worked offsets: "missing ENDLIB" keeps 38 bytes (BGNSTR 28, STRNAME 6, ENDSTR 4), so the file
  // ends at 62 + 38 = 100. In "second XY", SREF sits at 96, SNAME "a" padded to 6 bytes at 100,
  // and the first 12-byte XY at 106, so the second XY starts at 118.
  const std::vector<Case> cases = {
      {"missing ENDLIB", strukt("").substr(0, 38), "unexpected end of file at byte 100"},
      {"zero-length record", std::string("\x00\x00\x04\x00", 4), "record at byte 62 has invalid length 0"},
      {"length below header size", std::string("\x00\x02\x04\x00", 4), "at byte 62 has invalid length 2"},
      {"odd length", std::string("\x00\x05\x04\x00\x00", 5), "record at byte 62 has odd length 5"},
      {"oversized length", std::string("\xFF\xFE\x05\x02\x00\x00", 6),
       "truncated BGNSTR record at byte 62: length 65534 but only 6 bytes left"},
      {"short record header", std::string("\x00", 1), "truncated record header at byte 62"},
      {"unknown record type", std::string("\x00\x04\x70\x00", 4), "unknown record type 0x70 at byte 62"},
      {"unknown data type", std::string("\x00\x04\x04\x09", 4), "ENDLIB record at byte 62 has unknown data type 9"},
      {"wrong data type", std::string("\x00\x04\x04\x02", 4), "ENDLIB record at byte 62 has data type 2-byte integer"},
      {"element outside a structure", raw([](GdsWriter& w) { w.rectangle(1, 0, 0, 0, 1, 1); }),
       "unexpected BOUNDARY record at byte 62 in the library header"},
      {"second UNITS", raw([](GdsWriter& w) { w.reals(rec::UNITS, {1, 1}); }), "second UNITS record at byte 62"},
      {"no STRNAME", raw([](GdsWriter& w) { w.int2(rec::BGNSTR, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).end_library(); }),
       "expected STRNAME at byte 90 after BGNSTR, found ENDLIB"},
      {"element not closed", strukt(raw([](GdsWriter& w) { w.nodata(rec::BOUNDARY).int2(rec::LAYER, {1}); })),
       "unexpected ENDSTR record at byte 106 (in BOUNDARY element at byte 96) in structure 's'"},
      {"record outside an element", strukt(raw([](GdsWriter& w) { w.int2(rec::LAYER, {1}); })),
       "expected an element, found LAYER at byte 96"},
      {"nested structure", strukt(GdsWriter{}.begin_structure("t").bytes), "expected an element, found BGNSTR at byte 96"},
      {"missing LAYER", strukt(raw([](GdsWriter& w) {
         // The element still closes with ENDEL, so the missing LAYER is reported against the
         // element's start at 96 rather than at a record of its own.
         w.nodata(rec::BOUNDARY).int2(rec::DATATYPE, {0}).xy({{0, 0}}).nodata(rec::ENDEL);
       })),
       "missing LAYER record (in BOUNDARY element at byte 96)"},
      {"missing XY", strukt(raw([](GdsWriter& w) { w.nodata(rec::SREF).ascii(rec::SNAME, "a").nodata(rec::ENDEL); })),
       "missing XY record (in SREF element at byte 96)"},
      {"missing COLROW", strukt(raw([](GdsWriter& w) {
         w.nodata(rec::AREF).ascii(rec::SNAME, "a").xy({{0, 0}, {1, 0}, {0, 1}}).nodata(rec::ENDEL);
       })),
       "missing COLROW record"},
      {"second XY", strukt(raw([](GdsWriter& w) {
         w.nodata(rec::SREF).ascii(rec::SNAME, "a").xy({{0, 0}}).xy({{0, 0}}).nodata(rec::ENDEL);
       })),
       "second XY record at byte 118"},
      {"LAYER in a reference", strukt(raw([](GdsWriter& w) {
         // LAYER follows the 4-byte SREF at 96, so it sits at 100. A reference takes no layer, so
         // the record is rejected rather than skipped.
         w.nodata(rec::SREF).int2(rec::LAYER, {1}).ascii(rec::SNAME, "a").xy({{0, 0}}).nodata(rec::ENDEL);
       })),
       "unexpected LAYER record at byte 100 (in SREF element at byte 96)"},
      {"two points in an SREF", strukt(raw([](GdsWriter& w) {
         w.nodata(rec::SREF).ascii(rec::SNAME, "a").xy({{0, 0}, {1, 1}}).nodata(rec::ENDEL);
       })),
       "XY record at byte 106 has 2 points, expected 1"},
      {"one point in an AREF", strukt(raw([](GdsWriter& w) {
         // Only one point is given, while the expected message asks for 3 in an AREF.
         w.nodata(rec::AREF).ascii(rec::SNAME, "a").int2(rec::COLROW, {1, 1}).xy({{0, 0}}).nodata(rec::ENDEL);
       })),
       "has 1 points, expected 3"},
      {"half a point", strukt(raw([](GdsWriter& w) {
         // BOUNDARY (4 bytes) plus LAYER and DATATYPE (6 bytes each) put XY at 96 + 16 = 112.
         // Three 4-byte integers make 12 bytes, which is not a multiple of a point's 8 bytes.
         w.nodata(rec::BOUNDARY).int2(rec::LAYER, {1}).int2(rec::DATATYPE, {0}).int4(rec::XY, {1, 2, 3});
         w.nodata(rec::ENDEL);
       })),
       "XY record at byte 112 has 12 data bytes, not a whole number of points"},
      {"empty XY", strukt(raw([](GdsWriter& w) {
         w.nodata(rec::SREF).ascii(rec::SNAME, "a").int4(rec::XY, {}).nodata(rec::ENDEL);
       })),
       "has 0 points"},
      {"short STRANS", strukt(raw([](GdsWriter& w) {
         // STRANS carries 4 data bytes where 2 are expected. The size check fails before the
         // missing XY and ENDEL come into play.
         w.nodata(rec::SREF).ascii(rec::SNAME, "a").record(rec::STRANS, rec::BITARRAY, std::string(4, '\0'));
       })),
       "STRANS record at byte 106 has 4 data bytes, expected 2"},
      {"PROPATTR without PROPVALUE", strukt(raw([](GdsWriter& w) {
         w.nodata(rec::SREF).ascii(rec::SNAME, "a").xy({{0, 0}}).int2(rec::PROPATTR, {0}).nodata(rec::ENDEL);
       })),
       "PROPATTR record at byte 118 is followed by ENDEL, not PROPVALUE"},
      {"PROPVALUE alone", strukt(raw([](GdsWriter& w) {
         w.nodata(rec::SREF).ascii(rec::SNAME, "a").xy({{0, 0}}).ascii(rec::PROPVALUE, "v").nodata(rec::ENDEL);
       })),
       "unexpected PROPVALUE record at byte 118"},
      {"record overruns the file inside an element", strukt(raw([](GdsWriter& w) {
         // substr(0, 44) keeps the 34 bytes of structure start, the 4-byte SREF, and SNAME's
         // 4-byte header with 2 bytes of "ab". The header claims 0x4000 = 16384 bytes, but only 6
         // remain from byte 100.
         w.nodata(rec::SREF).record(rec::SNAME, rec::ASCII, "ab", 0x4000);
       })).substr(0, 44),
       "truncated SNAME record at byte 100: length 16384 but only 6 bytes left in the file (in SREF element at byte 96)"},
      {"junk between structures", strukt("") .substr(0, 38) + std::string("\x00\x06\x0D\x02\x00\x01", 6) +
                                      GdsWriter{}.end_library().bytes,
       "unexpected LAYER record at byte 100, expected BGNSTR or ENDLIB"},
  };
  // Each case matches by substring, so it pins only the part of the message it names. On a
  // mismatch the tail is read a second time to print the full text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(error_text(read_gds_bytes(head + c.tail)).find(c.expect), std::string::npos)
        << error_text(read_gds_bytes(head + c.tail));
  }
}

TEST(GdsReader, RejectsFilesThatAreNotStreamsOrLackTheLibraryHeader) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* expect;
  };
  // Offsets below: HEADER and BGNLIB take 6 + 28 = 34 bytes. Without LIBNAME, the 20-byte UNITS
  // ends at 54. Without UNITS, LIBNAME "L" padded to 6 bytes ends at 40, which is also where
  // header("L", ...) places UNITS.
  const std::vector<Case> cases = {
      {"empty", "", "empty file (0 bytes)"},
      {"text", "hello, world\n", "not a GDSII stream file: no HEADER record at byte 0"},
      {"too short", std::string("\x00\x06", 2), "not a GDSII stream file"},
      {"no BGNLIB", GdsWriter{}.int2(rec::HEADER, {600}).end_library().bytes, "expected BGNLIB at byte 6, found ENDLIB"},
      {"no LIBNAME",
       GdsWriter{}.int2(rec::HEADER, {600}).int2(rec::BGNLIB, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
           .reals(rec::UNITS, {0.001, 1e-9}).end_library().bytes,
       "no LIBNAME record before byte 54"},
      {"no UNITS",
       GdsWriter{}.int2(rec::HEADER, {600}).int2(rec::BGNLIB, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
           .ascii(rec::LIBNAME, "L").end_library().bytes,
       "no UNITS record before byte 40"},
      {"zero database unit", GdsWriter{}.header("L", 0.001, 0.0).end_library().bytes,
       "UNITS record at byte 40 gives a database unit of 0 metres; it must be positive"},
      {"negative database unit", GdsWriter{}.header("L", 0.001, -1e-9).end_library().bytes, "must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(error_text(read_gds_bytes(c.bytes)).find(c.expect), std::string::npos)
        << error_text(read_gds_bytes(c.bytes));
  }
}

TEST(GdsReader, EveryTruncationIsAnErrorWithAnOffset) {
  const std::string file = rich_file();
  ASSERT_TRUE(read_gds_bytes(file));
  // Every strict prefix, the empty one included, must be rejected; only the complete file reads.
  for (std::size_t n = 0; n < file.size(); ++n) {
    const std::string text = error_text(read_gds_bytes(file.substr(0, n)));
    ASSERT_FALSE(text.empty()) << "prefix of " << n << " bytes was accepted";
    if (n > 0) {
      EXPECT_NE(text.find("byte"), std::string::npos) << text;
    }
  }
}

TEST(GdsReader, EveryCorruptedByteGivesAValueOrAnError) {
  // Overwrite each byte in turn with values that break lengths, types and counts; the reader must
  // answer (and iterating whatever it accepts must stay inside the buffer, which ASan checks).
  const std::string file = rich_file();
  std::size_t rejected = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    // Each byte is replaced by four values in turn, giving 4 × file.size() corrupted files.
    for (unsigned char v : {0x00, 0x01, 0x7F, 0xFF}) {
      std::string bad = file;
      bad[i] = static_cast<char>(v);
      const auto lib = read_gds_bytes(bad);
      if (!lib) {
        ++rejected;
        continue;
      }
      // walk_elements reports problems through the callback, which turns each one into a test
      // failure. So an accepted but inconsistent library still fails.
      fuzz::walk_elements(*lib, [](const char* what) { ADD_FAILURE() << what; });
    }
  }
  // Rejecting more than file.size() of the 4 × file.size() variants means more than one in four
  // corrupted files is turned away.
  EXPECT_GT(rejected, file.size());
}

TEST(GdsReader, HugeRecordsAndCountsAreRead) {
  GdsWriter w;
  w.header();
  std::vector<std::pair<std::int32_t, std::int32_t>> points;
  // 8191 points of 8 bytes are 65528 data bytes. With the 4-byte header that gives 65532, the
  // largest multiple of 4 a 16-bit record length can hold.
  for (int i = 0; i < 8191; ++i) points.emplace_back(i, -i);  // the largest XY record (65532 bytes)
  w.begin_structure("big").boundary(1, 0, points);
  // 32767 is the largest int16 count. 32767 × 32767 = 1073676289 instances, which the expectation
  // computes in unsigned arithmetic without overflow.
  w.aref({"big", 32767, 32767, {{0, 0}, {32767, 0}, {0, 32767}}, std::nullopt, {}});
  // A 65000-character PROPVALUE checks that long property records are kept whole.
  w.sref({"big", 0, 0, std::nullopt, {{0, std::string(65000, 'n')}}});
  w.end_structure().end_library();
  const auto lib = read_gds_bytes(w.bytes);
  ASSERT_TRUE(lib) << display(lib.error());
  const auto elems = all_elements(lib->structures[0]);
  ASSERT_EQ(elems.size(), 3u);
  EXPECT_EQ(elems[0].points.size(), 8191u);
  EXPECT_EQ(elems[0].points[8190], (GdsPoint{8190, -8190}));
  EXPECT_EQ(lib->structures[0].array_instance_count, 32767u * 32767u);
  EXPECT_EQ(props_of(elems[2])[0].second.size(), 65000u);
}

TEST(GdsReader, FileErrorsNameThePath) {
  const auto missing = std::filesystem::temp_directory_path() / "kavro_no_such_file.gds";
  // The file is never created, so the message carries the system text for a missing file after the
  // quoted path.
  EXPECT_EQ(error_text(read_gds(missing.string())),
            "GDS file error: cannot open '" + missing.string() + "': No such file or directory");
  const std::string empty = write_temp_file("empty.gds", "");
  EXPECT_EQ(error_text(read_gds(empty)), "GDS file error: empty file (0 bytes)");
  const std::string dir = std::filesystem::temp_directory_path().string();
  // The temporary directory itself is given as the path; it opens but cannot be read, and yields
  // the "Is a directory" text.
  EXPECT_EQ(error_text(read_gds(dir)), "GDS file error: cannot read '" + dir + "': Is a directory");

  // A mapped file keeps its bytes alive through copies of the library.
  const std::string path = write_temp_file("rich.gds", rich_file());
  std::optional<GdsLibrary> copy;
  {
    auto lib = read_gds(path);
    ASSERT_TRUE(lib) << display(lib.error());
    // copy is assigned inside the block and lib is destroyed at its end. The reads below go
    // through copy alone, and the file is removed only after them.
    copy = *lib;
  }
  EXPECT_EQ(copy->structures[1].name, "top");
  EXPECT_EQ(all_elements(copy->structures[1])[0].sname, "leaf");
  std::filesystem::remove(path);
  std::filesystem::remove(empty);
}

// A FIFO, a device or a socket is refused at once, naming the path: reading a FIFO would wait for a
// writer, /dev/zero would fill memory. None of them is opened for a blocking read.
TEST(GdsReader, OnlyRegularFilesAreRead) {
  // The process id in the directory name keeps concurrent runs from colliding on the FIFO path.
  const auto dir = std::filesystem::temp_directory_path() / ("kavro_gds_special_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "layout.gds").string();
  // mkfifo fails if the name already exists, which aborts the test before any read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {fifo, "GDS file error: cannot read '" + fifo + "': not a regular file (a FIFO)"},
      {"/dev/zero", "GDS file error: cannot read '/dev/zero': not a regular file (a character device)"},
      {"/dev/null", "GDS file error: cannot read '/dev/null': not a regular file (a character device)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read_gds(c.path)), c.message);

  // A link to a stream file is read as the file.
  const std::string target = write_temp_file("linked.gds", GdsWriter{}.header().leaf("a").end_library().bytes);
  // The link lives inside the scratch directory, so remove_all(dir) deletes it, while the target
  // file is removed separately.
  std::filesystem::create_symlink(target, dir / "link.gds");
  const auto linked = read_gds((dir / "link.gds").string());
  ASSERT_TRUE(linked) << display(linked.error());
  EXPECT_EQ(linked->structures.size(), 1u);
  std::filesystem::remove_all(dir);
  std::filesystem::remove(target);
}

// The first record is checked before a buffer the size of the file is allocated: a sparse file of
// 64 GiB of zeros is refused at once instead of being read into memory.
TEST(GdsReader, HeaderIsCheckedBeforeTheFileIsRead) {
  const std::string sparse = write_temp_file("sparse.gds", "");
  // truncate grows the empty file to 64 << 30 bytes without writing data. Where the file system
  // refuses, the test is skipped rather than failed.
  if (::truncate(sparse.c_str(), std::int64_t{64} << 30) != 0) GTEST_SKIP() << "no sparse files here";
  EXPECT_EQ(error_text(read_gds(sparse)), "GDS file error: not a GDSII stream file: no HEADER record at byte 0");
  std::filesystem::remove(sparse);

  // Short and foreign files get the messages the byte reader gives.
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {std::string("\x00\x06", 2), "GDS file error: not a GDSII stream file: no HEADER record at byte 0"},
      {"%PDF-1.7 and more", "GDS file error: not a GDSII stream file: no HEADER record at byte 0"},
      {std::string("\x00\x06\x00\x02\x02\x58", 6), "GDS file error: unexpected end of file at byte 6"},
  };
  // The third content is a complete 6-byte first record with nothing after it, so the error points
  // at byte 6.
  for (const auto& c : cases) {
    const std::string path = write_temp_file("short.gds", c.bytes);
    EXPECT_EQ(error_text(read_gds(path)), c.message) << c.bytes.size();
    // For these contents, the file reader must give exactly the byte reader's message.
    EXPECT_EQ(error_text(read_gds(path)), error_text(read_gds_bytes(c.bytes)));
    std::filesystem::remove(path);
  }
}
