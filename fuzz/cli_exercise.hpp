#pragma once
// What the command-line fuzz target does with one input, shared with the replay test so a kept
// input is checked exactly as the fuzzer checked it. `fail(what)` reports a broken promise.
//
// Input: NUL-separated arguments after the program name. The grammar must give a command, or a
// text with status 0 (help, version, on standard output) or 2 (usage error, on standard error);
// the LVS option readers take every argument as an entry and never fail except on "auto".
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/lvs_options.hpp"

namespace kavro::fuzz {

template <class Fail>
void exercise_cli(std::string_view bytes, Fail fail) {
  std::vector<std::string> args{"kavro"};
  std::size_t start = 0;
  while (true) {
    const std::size_t end = bytes.find('\0', start);
    args.emplace_back(bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  const auto parsed = cli::parse_cli(args);
  if (const auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    if (exit->text.empty() || exit->text.back() != '\n') fail("a parse exit without a whole text");
    if (exit->status == 0 && exit->fd != 1) fail("help or version not on standard output");
    if (exit->status == 2 && (exit->fd != 2 || !exit->text.contains("Usage: "))) fail("usage error without usage");
    if (exit->status != 0 && exit->status != 2) fail("a parse exit with another status");
  }

  const std::vector<std::string> entries(args.begin() + 1, args.end());
  std::vector<std::string> warnings;
  const auto groups = cli::equivalent_ports_from_args(entries, warnings);
  bool has_auto = false;
  for (const auto& entry : entries) has_auto = has_auto || entry.contains("auto");
  if (!groups && !has_auto) fail("equivalent ports failed without an \"auto\" entry");
  const auto layers = cli::short_layers_from_args(entries, warnings);
  const auto pairs = cli::connected_layers_from_args(entries, warnings);
  if (layers && layers->size() > entries.size()) fail("more short layers than entries");
  if (pairs && pairs->size() > entries.size()) fail("more connected layers than entries");
}

}  // namespace kavro::fuzz
