#!/usr/bin/env bash
# Installs what the build and the tests need; does nothing that is already done.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libbrotli-dev
  libgtest-dev googletest libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # the end-to-end tests: the driver, a virtual display, and the GL driver (only recommended);
  # xdotool types into the real open-file dialog and gives the window real keys and mouse, with
  # setxkbmap's Hebrew layout beside the Latin one; pdftoppm and convert for the screenshots;
  # Xlib for the small client that closes a window as a window manager does
  webkit2gtk-driver xvfb xauth libgl1-mesa-dri xdotool x11-xkb-utils poppler-utils imagemagick libx11-dev
  # the fuzz target (clang, libFuzzer)
  libfuzzer-14-dev
  # mkfs.ext2, for the outbox's test on a file system without fallocate
  e2fsprogs
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.install-stamp
  if [ ! -f "$stamp" ] || [ ui/package-lock.json -nt "$stamp" ]; then
    (cd ui && npm ci --no-audit --no-fund)
    mkdir -p ui/node_modules # npm ci makes no folder when the page has no dependencies
    touch "$stamp"
  fi
fi
