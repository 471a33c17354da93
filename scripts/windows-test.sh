#!/usr/bin/env bash
# Builds the shared-image library's Windows implementation and its two-process checks
# (tests/sharvex/sharvexcheck.cpp) with the MinGW-w64 cross compiler and runs them under Wine:
# the ring, the end of a stream, a stop from either side, a killed peer, owner-only access.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quib-windows.XXXXXX")"
wine=/usr/lib/wine/wine64
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
cleanup() {
    /usr/lib/wine/wineserver64 -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# The posix thread model: the checks use std::thread.
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -I"$root" -I"$root/tests/sharvex" \
    "$root/sharvex/sharvexfile.cpp" "$root/sharvex/sharvexfile_windows.cpp" \
    "$root/tests/sharvex/sharvexcheck.cpp" -o "$work/sharvexcheck.exe" -static -ladvapi32
echo "== shared images on Windows (MinGW-w64 build under Wine)"
timeout 600 "$wine" "$work/sharvexcheck.exe" 2>/dev/null | grep -v '^wrote \|^read '
