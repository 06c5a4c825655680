#!/usr/bin/env bash
# Builds the page (when it has sources) and the native program into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f ui/package.json ] && grep -q '"build"' ui/package.json; then
  (cd ui && npm run --silent build)
fi
# CI builds (CI=true) make warnings errors.
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DZARVELON_WERROR="$werror" >/dev/null
cmake --build build --parallel "$(nproc)"
