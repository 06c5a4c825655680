#!/usr/bin/env bash
# Installs what is missing, builds what the program needs (not the tests: ./test.sh builds them), and
# starts the program.
set -euo pipefail
cd "$(dirname "$0")"
tools/install.sh
tools/build.sh zarvelon_program
exec build/zarvelon "$@"
