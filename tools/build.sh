#!/usr/bin/env bash
# Builds the page (when it has sources) and the native program into build/: every target, or only
# the CMake targets named as arguments (./run.sh names the program's own, zarvelon_program).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f ui/package.json ] && grep -q '"build"' ui/package.json; then
  (cd ui && npm run --silent build)
fi
# CI builds (CI=true) make warnings errors.
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DZARVELON_WERROR="$werror" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}"
