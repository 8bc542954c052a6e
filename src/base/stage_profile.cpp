/*
 * Reads KAVRO_PROFILE once through a function-local static; each StageProfile copies that answer
 * and, when on, stamps a start time. lap prints the seconds since the previous mark and the
 * resident size, then moves the mark. The scope is kept as a view, so its characters must outlive
 * the profile.
 */
#include "base/stage_profile.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string_view>

namespace kavro {

bool profiling_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("KAVRO_PROFILE");
    return value && *value && std::string_view(value) != "0";
  }();
  return enabled;
}

StageProfile::StageProfile(std::string_view scope) : scope_(scope), enabled_(profiling_enabled()) {
  if (enabled_) last_ = std::chrono::steady_clock::now();
}

namespace {

// The process's resident size in MB (0 where /proc is not there).
long resident_mb() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  long pages = 0;
  long resident = 0;
  const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  // The second statm field counts resident pages; with 4096-byte pages, 256000 pages make 256000 *
  // 4 / 1024 = 1000 MB.
  return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024 : 0;
}

}  // namespace

void StageProfile::lap(std::string_view stage) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  std::fprintf(stderr, "kavro profile: %.*s: %.*s %.3f s, %ld MB resident\n", static_cast<int>(scope_.size()),
               scope_.data(), static_cast<int>(stage.size()), stage.data(),
               std::chrono::duration<double>(now - last_).count(), resident_mb());
  last_ = now;
}

}  // namespace kavro
