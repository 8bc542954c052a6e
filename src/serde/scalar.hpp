#pragma once
// How a plain (unquoted) YAML scalar reads: the YAML 1.2 core schema for our reader, plus the
// YAML 1.1 spellings that other tools still resolve, for deciding when the writer must quote.
#include <string>
#include <string_view>

#include "serde/document.hpp"

namespace kavro::serde {

// The value of a plain scalar under the YAML 1.2 core schema: null (~, null, Null, NULL, empty),
// bool (true/True/TRUE/false/False/FALSE), integer (decimal, 0o octal, 0x hex), float (decimal with
// optional fraction and exponent, .inf, .nan), anything else a string. Integers that do not fit
// 64 bits become floats. `text` is moved into the node when it stays a string.
decltype(Node::value) resolve_plain(std::string&& text);

// True when `text` written as a plain scalar would read back as anything but that string, under
// the YAML 1.2 core schema or the YAML 1.1 resolvers (yes/no/on/off, 1_000, 0b1, 1:30, dates, =, <<),
// or is empty.
bool plain_is_ambiguous(std::string_view text);

}  // namespace kavro::serde
