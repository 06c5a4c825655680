#!/usr/bin/env bash
# Draws the program's icon (an open book, ink on paper) at every size the packages need and
# writes icons/: three PNGs, a PNG-based .ico (16-256 px) and a PNG-based .icns (128, 256 px).
# Needs ImageMagick and python3; the results are committed, so the build does not need them.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

draw() { # size file
  local s=$1
  convert -size 512x512 xc:'#1c1c1c' -fill '#ffffff' -stroke none \
    -draw "polygon 64,150 244,112 244,420 64,400" \
    -draw "polygon 268,112 448,150 448,400 268,420" \
    -fill '#1c1c1c' \
    -draw "rectangle 96,196 212,206" -draw "rectangle 96,236 212,246" -draw "rectangle 96,276 212,286" \
    -draw "rectangle 300,196 416,206" -draw "rectangle 300,236 416,246" -draw "rectangle 300,276 416,286" \
    -resize "${s}x${s}" -depth 8 -strip -define png:color-type=6 "$2"
}

for s in 16 24 32 48 64 128 256; do draw "$s" "$work/$s.png"; done
cp "$work/32.png" icons/32x32.png
cp "$work/128.png" icons/128x128.png
cp "$work/256.png" icons/128x128@2x.png

python3 - "$work" <<'PY'
import struct, sys, pathlib
work = pathlib.Path(sys.argv[1])
sizes = [16, 24, 32, 48, 64, 256]
pngs = [(work / f"{s}.png").read_bytes() for s in sizes]
# ICO: header, one directory entry per image, then the PNG streams.
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s, data in zip(sizes, pngs):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
pathlib.Path("icons/icon.ico").write_bytes(out + b"".join(pngs))
# ICNS: 'icns' + total length, then typed PNG entries (ic07 = 128 px, ic08 = 256 px).
entries = b""
for kind, s in ((b"ic07", 128), (b"ic08", 256)):
    data = (work / f"{s}.png").read_bytes()
    entries += kind + struct.pack(">I", 8 + len(data)) + data
pathlib.Path("icons/icon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(entries)) + entries)
PY
