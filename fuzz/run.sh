#!/usr/bin/env bash
# Runs every built libFuzzer target for a while and keeps what it finds.
# Usage: fuzz/run.sh <build-dir> <seconds>
#   corpus:      fuzz/corpus/<name>/ (not committed), seeded from fuzz/seeds/<name>/ when present
#   dictionary:  fuzz/dict/<name>.dict when present
#   findings:    copied to fuzz/regressions/<name>/ (crash_*, timeout_*, oom_*, leak_*), which the
#                C++ tests replay
# where <name> is the target without its fuzz_ prefix (fuzz_gds -> gds).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <seconds>" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

shopt -s nullglob
targets=("$build"/fuzz/fuzz_* "$build"/fuzz_*)
status=0
found_any=0
for bin in "${targets[@]}"; do
  [ -f "$bin" ] && [ -x "$bin" ] || continue
  found_any=1
  target=$(basename "$bin")
  name=${target#fuzz_}
  corpus="$here/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$here/seeds/$name" ]; then
    cp -n "$here/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  fi
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1)
  if [ -f "$here/dict/$name.dict" ]; then
    options+=(-dict="$here/dict/$name.dict")
  fi
  artifacts=$(mktemp -d)
  echo "== $target: ${seconds}s, corpus $corpus"
  if ! "$bin" "${options[@]}" -artifact_prefix="$artifacts/" "$corpus"; then
    status=1
  fi
  for finding in "$artifacts"/*; do
    kind=$(basename "$finding")
    kind=${kind%%-*}
    mkdir -p "$here/regressions/$name"
    # An underscore, not the dash libFuzzer uses: crash-* files are ignored by git.
    destination="$here/regressions/$name/${kind}_$(sha1sum "$finding" | cut -c1-16)"
    cp "$finding" "$destination"
    echo "kept $destination"
  done
  rm -rf "$artifacts"
done
if [ $found_any -eq 0 ]; then
  echo "no fuzz_* targets in $build (configure with -DKAVRO_FUZZ=ON)" >&2
  exit 1
fi
exit $status
