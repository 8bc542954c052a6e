#pragma once
// Report-database values print as their lyrdb text in test failures.
#include <ostream>

#include "rdb/report_database.hpp"

namespace kavro::rdb {

inline void PrintTo(const Value& value, std::ostream* out) { *out << value_text(value); }

}  // namespace kavro::rdb
