#!/usr/bin/env bash
# Installs the dependencies and runs every test: a Qt 5 build under AddressSanitizer and
# UndefinedBehaviorSanitizer, a Qt 6 build, and the installed library used by outside programs
# (scripts/consumer-test.sh), and the Windows shared-image implementation under Wine
# (scripts/windows-test.sh); the API reference must build without a warning (scripts/docs.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run() {
    local build="$1"; shift
    echo "== $build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    cmake --build "$build" -j "$jobs"
    (cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 300)
}
run "$root/build-qt5" -DQUIB_QT_MAJOR=5 -DQUIB_SANITIZE=ON -DQUIB_WERROR=ON
run "$root/build-qt6" -DQUIB_QT_MAJOR=6 -DQUIB_WERROR=ON
"$root/scripts/consumer-test.sh"
"$root/scripts/windows-test.sh"
"$root/scripts/docs.sh" "$root/build-docs"
