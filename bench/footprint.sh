#!/usr/bin/env bash
# Start-up, peak memory and relaunch reaction of the updater, side by side
# with a bare framework program that only constructs its application object.
# Prints a Markdown table of medians (and ranges) over repeated runs.
# Usage: bench/footprint.sh [build-dir [start-up runs [update runs [summary file]]]]
#   build-dir defaults to build/; every update run takes over 2 s (the
#   updater waits 2 s before it starts the setup). With a summary file, one
#   "<figure> <ratio>" line per figure is appended to it. Ends with the
#   resident kilobytes of every mapping that differs between one more update
#   run and one more bare run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_dir="${1:-$root/build}"
startup_runs="${2:-41}"
update_runs="${3:-11}"
summary="${4:-}"

if ! grep -qs '^CORVENTA_BUILD_BENCH:BOOL=ON' "$build_dir/CMakeCache.txt"; then
  "$root/scripts/install-deps"
  cmake -S "$root" --preset default -B "$build_dir" >/dev/null
fi
cmake --build "$build_dir" --target updater bare_qt footprint_child footprint_driver resident_dump >/dev/null

echo
echo "footprint ($(grep -s '^CMAKE_BUILD_TYPE:' "$build_dir/CMakeCache.txt" | cut -d= -f2), $(nproc) cores):"
"$build_dir/bench/footprint_driver" "$build_dir/apps/updater/updater" "$build_dir/bench/bare_qt" \
  "$build_dir/bench/footprint_child" "$startup_runs" "$update_runs" "$summary" \
  "$build_dir/bench/libresident_dump.so"
