/*
 * Writes output text so that a reader sees either the old file or the complete new one.
 * replace_file writes a uniquely named temporary beside the real target, syncs it and renames it
 * over the target, falling back to write_in_place when no file can be created there. write_fd
 * pushes every byte to a descriptor for both paths. output_input_clash compares device and inode
 * numbers.
 */
#include "cli/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "cli/cli.hpp"
#include "base/error.hpp"

namespace kavro::cli {
namespace {

std::string os_message(int errnum) { return io_error_from_errno(errnum).message; }

// Writing straight into the file: where no file may be created beside it (a folder without write
// permission holding a writable file), as the output was written before.
std::expected<void, std::string> write_in_place(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_message(errno));
  auto written = write_fd(fd, text);
  // A close error is reported only when the write succeeded, so the first failure is the one
  // returned.
  if (::close(fd) != 0 && written && errno != EINTR) return std::unexpected(os_message(errno));
  return written;
}

}  // namespace

std::expected<void, std::string> write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_message(errno));
    }
    // write may take fewer bytes than asked; the loop continues with the rest, and EINTR retries
    // the same call.
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<void, std::string> replace_file(const std::string& path, std::string_view text) {
  std::string target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code error;
    // Resolving the link makes the rename replace the file it points to, not the link itself; if
    // resolution fails, the given path is used.
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    if (!error) target = resolved.string();
  }

  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      target + ".kavro-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
  // O_EXCL refuses an existing name; the process id and counter keep concurrent runs and repeated
  // calls apart.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    // Permission and read-only errors fall back to writing over the target directly, without the
    // old-or-new guarantee.
    if (error == EACCES || error == EPERM || error == EROFS) return write_in_place(target, text);
    return std::unexpected(os_message(error));
  }
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) (void)::fchmod(fd, existing.st_mode & 07777);

  auto written = write_fd(fd, text);
  // The data reaches disk before the rename; EINVAL and EROFS mean the descriptor cannot be synced
  // and are tolerated.
  if (written && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) written = std::unexpected(os_message(errno));
  if (::close(fd) != 0 && written && errno != EINTR) written = std::unexpected(os_message(errno));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = std::unexpected(os_message(errno));
  if (!written) ::unlink(temporary.c_str());
  return written;
}

std::optional<std::string> output_input_clash(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0) return std::nullopt;
  for (const std::string& input : inputs) {
    struct stat in {};
    // Inputs that cannot be stat'd are skipped rather than reported.
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return input;
  }
  return std::nullopt;
}

}  // namespace kavro::cli
