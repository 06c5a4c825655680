#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native tests, then the page's.
set -euo pipefail
cd "$(dirname "$0")"
tools/install.sh
tools/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
if [ -f ui/package.json ]; then
  (cd ui && npm test)
fi
