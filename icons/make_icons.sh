#!/usr/bin/env bash
# Regenerates the packaging icons and the compiled-in window icon from
# source.svg. Needs ImageMagick and python3. Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")"
render() { convert -background none -density 384 source.svg -resize "$1x$1" "$2"; }
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
render 512 icon-512.tmp.png
render 256 icon-256.tmp.png
convert 32x32.png -depth 8 rgba:32x32.rgba   # the window icon, 32*32*4 bytes
convert icon-256.tmp.png -define icon:auto-resize=256,128,64,48,32,16 icon.ico
# An .icns file is a list of typed PNG chunks behind an 8-byte header.
python3 - <<'PY'
import struct
chunks = [(b"ic07", "128x128.png"), (b"ic08", "icon-256.tmp.png"), (b"ic09", "icon-512.tmp.png")]
body = b"".join(t + struct.pack(">I", 8 + len(d)) + d for t, d in ((t, open(f, "rb").read()) for t, f in chunks))
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
rm -f icon-512.tmp.png icon-256.tmp.png
