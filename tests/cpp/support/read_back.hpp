#pragma once
// Checks shared by the text tests of the netlist formats.
#include <gtest/gtest.h>

#include <expected>
#include <initializer_list>
#include <string>

#include "serde/serde.hpp"

namespace kavro::test {

// The rendered read error ("message at line L column C"), or "<no error>".
std::string error_text(const auto& result) {
  return result.has_value() ? std::string("<no error>") : to_string(result.error());
}

// `value` as written in YAML and in each JSON layout reads back equal.
template <class T, class ReadYaml, class ReadJson>
void expect_reads_back(const T& value, const Result<std::string>& yaml,
                       std::initializer_list<std::string> jsons, ReadYaml read_yaml_text, ReadJson read_json_text) {
  ASSERT_TRUE(yaml.has_value()) << display(yaml.error());
  auto from_yaml = read_yaml_text(*yaml);
  ASSERT_TRUE(from_yaml.has_value()) << error_text(from_yaml) << "\n" << *yaml;
  EXPECT_EQ(*from_yaml, value) << *yaml;
  for (const std::string& json : jsons) {
    auto from_json = read_json_text(json);
    ASSERT_TRUE(from_json.has_value()) << error_text(from_json) << "\n" << json;
    EXPECT_EQ(*from_json, value) << json;
  }
}

}  // namespace kavro::test
