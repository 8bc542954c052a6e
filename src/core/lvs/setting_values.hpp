#pragma once
// Comparing an instance's schematic settings with the values its layout cell records: the cell's
// variant values are put in the schematic's terms first, then both sides compare by one rule set.
#include "core/gds/variant_text.hpp"
#include "schematic/json_value.hpp"

namespace kavro {

// A variant value in the schematic's terms: nil is null, integers and reals stay numbers, lists
// stay lists, a map becomes an object keyed by its keys' text (a later repeated key wins), and an
// object in brackets becomes its written text "[type:text]".
pm::JsonValue to_json_value(const VariantValue& value);

// Whether two setting values agree: numbers (integer or float, in any mix) when they differ by at
// most `relative_tolerance` times the larger magnitude; lists element by element and objects key
// by key (the same keys on both sides) with the same rules; null, booleans and text exactly. A
// boolean is no number.
bool setting_values_agree(const pm::JsonValue& a, const pm::JsonValue& b, double relative_tolerance);

// The value as compact JSON text, for messages.
std::string setting_value_text(const pm::JsonValue& value);

}  // namespace kavro
