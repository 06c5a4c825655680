#!/bin/sh
# What WebKitWebDriver starts: the program, with its exit code kept where the harness reads it.
"$ZARVELON_E2E_BINARY" "$@"
code=$?
echo "$code" > "$ZARVELON_E2E_EXIT_FILE"
exit "$code"
