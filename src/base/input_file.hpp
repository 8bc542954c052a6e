#pragma once
// Opening an input file (a layout, a schematic) for reading. Only regular files are read: a FIFO
// would block until someone writes to it, /dev/zero or a terminal would never end. The file is
// opened without blocking, looked at, and refused with a reason before any byte is read.
#include <cstdint>
#include <expected>
#include <string>

namespace kavro {

// Why a file cannot be read: the step that failed ("cannot open" or "cannot read"), the errno value
// (EISDIR for a directory, EINVAL for any other file that is not regular) and the reason in words:
// the operating system's ("No such file or directory"), or ours ("not a regular file (a FIFO)").
struct InputFileProblem {
  const char* step = "cannot open";
  int errnum = 0;
  std::string reason;
  bool from_os = true;  // the reason is strerror(errnum)
};

// An open regular file, closed when this goes away.
class InputFile {
 public:
  InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  InputFile(InputFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  ~InputFile();

  int fd() const { return fd_; }
  // The size when the file was opened; it may change while it is read.
  std::uint64_t size() const { return size_; }
  // Reads up to `want` bytes into `to`, retrying short and interrupted reads: the count (smaller only
  // at the end of the file), or the errno value as the error.
  std::expected<std::size_t, int> read(void* to, std::size_t want) const;

 private:
  int fd_;
  std::uint64_t size_;
};

std::expected<InputFile, InputFileProblem> open_input_file(const std::string& path);

}  // namespace kavro
