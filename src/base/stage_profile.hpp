#pragma once
// Where a run's time goes, for whoever tunes it: with KAVRO_PROFILE set in the environment, each
// stage of a check writes one line to standard error with its time and the resident size after it
// ("kavro profile: extract: place 0.512 s, 812 MB resident").
// Unset (always, in normal use), a lap costs one branch.
#include <chrono>
#include <string_view>

namespace kavro {

// Whether KAVRO_PROFILE is set to something other than "" or "0" (read once per process).
bool profiling_enabled();

// Times consecutive stages: each lap reports the time since the previous one (or the start).
class StageProfile {
 public:
  explicit StageProfile(std::string_view scope);
  void lap(std::string_view stage);

 private:
  std::string_view scope_;
  bool enabled_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace kavro
