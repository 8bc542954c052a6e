#pragma once
// Writing a command's output file so that nothing is lost: the text goes to a temporary file beside
// the target and replaces it only once complete, and an output that is one of the inputs is refused.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::cli {

// Replaces (or creates) `path` with `text`: a reader sees the old file or the whole new one, never
// half a report, and a failed write leaves the old file as it was. An existing file keeps its
// permission bits; a symbolic link is written through. The error is the operating system's message.
std::expected<void, std::string> replace_file(const std::string& path, std::string_view text);

// The input among `inputs` that `output` names, through links and other spellings (the same file
// on the same device), or nothing. An output that does not exist yet names no input.
std::optional<std::string> output_input_clash(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace kavro::cli
