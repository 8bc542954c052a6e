#pragma once
// Small layouts for whole LVS runs, written to temporary files.
#include <string>

#include "gds_test_writer.hpp"

namespace kavro::test {

// "top" places two "mid" cells, each a 4 x 4 array of a two-port "wg": 2 placements in the top
// cell, 32 once the schematic's "mid" circuit is flattened. `extra_top`, when given, is a second
// cell that nothing places (a layout with two top cells); with `pins`, the two ports of "wg" are one
// pin (equivalent ports).
inline std::string nested_layout(const std::string& file_name = "lvs_limits.gds", const std::string& extra_top = "",
                                 bool pins = false) {
  GdsWriter w;
  w.header().leaf("wg");
  w.begin_structure("mid").aref({"wg", 4, 4, {{0, 0}, {40000, 0}, {0, 40000}}, std::nullopt, {}}).end_structure();
  w.begin_structure("top").sref({"mid", 0, 0}).sref({"mid", 100000, 0}).end_structure();
  if (!extra_top.empty()) w.begin_structure(extra_top).sref({"wg", 0, 0}).end_structure();
  w.begin_structure(std::string(kContextCellName));
  Ref context{"wg", 0, 0, std::nullopt,
              {{0, "vantile:ports:0')={'name'=>'o1','trans'=>[trans:r180 0,0]}"},
               {1, "vantile:ports:1')={'name'=>'o2','trans'=>[trans:r0 1000,0]}"}}};
  if (pins) context.properties.push_back({2, "vantile:pins:0')={'name'=>'p','ports'=>(#l0,#l1)}"});
  w.sref(context);
  w.end_structure().end_library();
  return write_temp_file(file_name, w.bytes);
}

}  // namespace kavro::test
