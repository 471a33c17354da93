#!/usr/bin/env bash
# Builds the API reference of the public headers with Doxygen into build-docs/html (or $1); an
# undocumented public member fails the build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build-docs}"
mkdir -p "$out"
cd "$root"
QUIB_DOCS_OUT="$out" doxygen docs/Doxyfile
echo "API reference: $out/html/index.html"
