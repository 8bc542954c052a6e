#pragma once
// Decimal text <-> double, independent of the process locale.
#include <string_view>

namespace kavro::serde {

// An unsigned decimal float ("1.5", "1.", ".5", "1e300", "1e-400"); values beyond the double range
// give infinity or zero as strtod does.
double parse_decimal(std::string_view text);

}  // namespace kavro::serde
