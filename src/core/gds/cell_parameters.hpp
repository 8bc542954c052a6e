#pragma once
// The parameters a cell was made with (META('vantile:settings')) and the values derived from them
// (META('vantile:info')), as the layout library records them in the context cell. Read on request,
// not with every layout: only the parameter checks need them.
#include <string>
#include <vector>

#include "core/gds/gds_reader.hpp"
#include "core/gds/layout.hpp"
#include "core/gds/variant_text.hpp"

namespace kavro {

struct CellParameters {
  VariantMap settings;  // empty when the cell records none, or they cannot be read
  VariantMap info;
};

struct LayoutParameters {
  StringMap<CellParameters> cells;  // by cell name; only cells whose context entry records either
  // "Warning: ..." for each entry that is not a readable map: that cell has no such values.
  std::vector<std::string> warnings;
};

LayoutParameters read_cell_parameters(const GdsLibrary& library);

}  // namespace kavro
