#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz (g++ with AddressSanitizer, UndefinedBehaviorSanitizer
# and coverage for libFuzzer) and runs the pack import target for a bounded time.
#   tools/fuzz.sh [seconds]      (default 60)
# New inputs that find coverage go to build-fuzz/corpus; a failing input is kept in
# build-fuzz/artifacts and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARVELON_FUZZ=ON -DBUILD_TESTING=OFF -DZARVELON_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_pack_import
mkdir -p build-fuzz/corpus build-fuzz/artifacts
# Leak checking is off: SQLite's and OpenSSL's process-wide caches would read as leaks at
# exit. A small quarantine keeps the process from touching fresh pages on every run.
ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16 UBSAN_OPTIONS=print_stacktrace=1 \
  build-fuzz/fuzz_pack_import build-fuzz/corpus fuzz/corpus \
  -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=4096 \
  -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1
