#pragma once
// KLayout's variant text, as the vantile library writes a cell's parameters and derived values into
// the context cell: META('vantile:settings')={'gap_mmi'=>##0.25,'taper'=>'taper','width'=>nil}.
// The grammar: nil, true, false, '#' integers (with l/u/ll suffix letters: #l5, #u5), '##' reals,
// quoted text with backslash escapes, (a,b) lists, {k=>v} maps and [type:text] objects.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace kavro {

struct VariantValue;
struct VariantEntry;
using VariantList = std::vector<VariantValue>;
using VariantMap = std::vector<VariantEntry>;  // in the text's order; a repeated key stays repeated

struct VariantNil {
  bool operator==(const VariantNil&) const = default;
};
// An object in brackets, kept as written: [dcplxtrans:r30 *1 5,1.3] is {"dcplxtrans", "r30 *1 5,1.3"}.
struct VariantObject {
  std::string type;
  std::string text;
  bool operator==(const VariantObject&) const = default;
};

struct VariantValue {
  std::variant<VariantNil, bool, std::int64_t, std::uint64_t, double, std::string, VariantList, VariantMap,
               VariantObject>
      value;
  bool operator==(const VariantValue&) const;
};

struct VariantEntry {
  VariantValue key;
  VariantValue value;
  bool operator==(const VariantEntry&) const;
};

// The value `text` holds, all of it (white space around tokens is allowed). A ParseError with the
// column where reading stopped otherwise; nesting deeper than 100 levels is refused, not recursed.
Result<VariantValue> parse_variant_text(std::string_view text);

}  // namespace kavro
