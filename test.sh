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
  # The page's tests also run on the oldest Node.js the page supports (its package's engines: Debian
  # 12's), which the npm registry's `node` package brings, unless the machine's own is that one: a test
  # that passes only on a newer Node.js fails here too.
  oldest=$(node -p "require('./ui/package.json').engines.node.replace(/^>=\\s*/, '').split('.')[0]")
  if [ "$(node -p "process.versions.node.split('.')[0]")" != "$oldest" ]; then
    (cd ui && npx --yes "node@$oldest" --test test/*.test.js)
  fi
  if grep -q '"e2e"' ui/package.json; then
    (cd ui && npm run e2e)
  fi
fi
