#!/usr/bin/env bash
# Writes a QR code (SVG) of an address: make-qr.sh URL OUT
set -euo pipefail
if [ "$#" -ne 2 ]; then
  echo "usage: make-qr.sh URL OUT" >&2
  exit 2
fi
url=$1
out=$2
mkdir -p "$(dirname "$out")"
# Written beside the target first so that a failed run never leaves half a file.
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
qrencode -t SVG -l M -m 2 -o "$tmp" -- "$url"
mv -f "$tmp" "$out"
