/*
 * Opens input files and refuses anything but a regular file before reading a byte: open without
 * blocking, fstat, check the kind, then clear O_NONBLOCK. Every refusal after open closes the
 * descriptor through refuse, so only a returned InputFile owns it.
 */
#include "base/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavro {
namespace {

const char* file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, int> InputFile::read(void* to, std::size_t want) const {
  auto* out = static_cast<unsigned char*>(to);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd_, out + got, want - got);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried; any other error returns errno, and the bytes already read
      // are not counted.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<InputFile, InputFileProblem> open_input_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(InputFileProblem{"cannot open", error, std::strerror(error)});
  }
  const auto refuse = [fd](int errnum, std::string reason, bool from_os = true) {
    ::close(fd);
    return std::unexpected(InputFileProblem{"cannot read", errnum, std::move(reason), from_os});
  };
  const auto refuse_errno = [&refuse] {
    const int error = errno;
    return refuse(error, std::strerror(error));
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refuse_errno();
  if (S_ISDIR(info.st_mode)) return refuse(EISDIR, std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) {
    // from_os is false: the reason is ours rather than strerror(EINVAL), though errnum is still
    // EINVAL.
    return refuse(EINVAL, std::string("not a regular file (") + file_kind(info.st_mode) + ")", false);
  }
  // Reads from here on may wait for the disk, as reads of a file do.
  const int flags = ::fcntl(fd, F_GETFL);
  // flags < 0 is checked first, so F_SETFL never runs with flags that could not be read.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse_errno();
  // A size of zero or less is kept as 0.
  return InputFile(fd, info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0);
}

}  // namespace kavro
