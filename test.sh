#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native tests, the page's, then the
# end-to-end tests of the real window (under an Xvfb display of their own).
set -euo pipefail
cd "$(dirname "$0")"
tools/install.sh
tools/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
# The pack import's fuzz target, for a minute, in a sanitized build of its own.
tools/fuzz.sh "${ZARVELON_FUZZ_SECONDS:-60}"
if [ -f ui/package.json ]; then
  (cd ui && npm test)
  if grep -q '"e2e"' ui/package.json; then
    (cd ui && npm run e2e)
  fi
fi
