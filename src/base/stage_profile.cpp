#include "base/stage_profile.hpp"

#include <cstdio>
#include <cstdlib>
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

void StageProfile::lap(std::string_view stage) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  std::fprintf(stderr, "kavro profile: %.*s: %.*s %.3f s\n", static_cast<int>(scope_.size()), scope_.data(),
               static_cast<int>(stage.size()), stage.data(), std::chrono::duration<double>(now - last_).count());
  last_ = now;
}

}  // namespace kavro
