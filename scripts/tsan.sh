#!/usr/bin/env bash
# Runs the tests under ThreadSanitizer (all but the single-threaded image encoders and
# decoders, whose big data runs would only be slow; the DMG decoder's worker threads are in): a Qt 6 build with -fsanitize=thread in
# build-tsan. Qt itself is not instrumented; tests/jobs/tsan.supp drops the reports of Qt's own
# hand-overs between threads.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build-tsan"
jobs="$(nproc)"
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIB_QT_MAJOR=6 \
    -DQUIB_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j "$jobs"
# Child processes are started by fork and exec; die_after_fork=0 lets the forked child run
# until its exec.
# Some tests run a tool as another user, who must be able to read the suppressions too: a
# readable copy outside the (possibly private) checkout.
supp="$(mktemp "${TMPDIR:-/tmp}/quib-tsan.XXXXXX")"
trap 'rm -f "$supp"' EXIT
cp "$root/tests/jobs/tsan.supp" "$supp"
chmod 644 "$supp"
export TSAN_OPTIONS="suppressions=$supp halt_on_error=1 die_after_fork=0"
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600 \
    -E '^(Bluvist(Format|Image|Layout)|Morvane(Corrupt|Peers|Lzfse|Decode))')
