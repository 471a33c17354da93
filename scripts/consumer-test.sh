#!/usr/bin/env bash
# Installs the library (Qt 5 and Qt 6 builds) into a temporary prefix and builds outside programs
# against the installed files only: one with find_package, one with pkg-config. Each lists the
# virtual drives and burns an image to one with the tools found in the installed tool folder;
# the deployed variant finds them beside itself. Also builds the Debian package of each build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quib-consumer.XXXXXX")"
[[ -n "${QUIB_KEEP:-}" ]] || trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree" "$work/discs"
head -c 3000000 /dev/urandom > "$work/tree/data.bin"
xorriso -as mkisofs -quiet -V CONSUMER -o "$work/image.iso" "$work/tree" 2>/dev/null

check_run() {  # program, drive content file
    local program="$1" content="$2"
    cat > "$work/drives.ini" <<INI
[V]
vendor=QUIB
product=DVD WRITER
address=1,0,0
writes=DVD-R,DVD+R,DVD+RW
speeds=5540,11080
media=DVD+R
state=blank
content=$content
INI
    rm -f "$content"
    local out
    out="$(QUIB_VIRTUAL_DRIVES="$work/drives.ini" "$program" V "$work/image.iso")"
    echo "$out" | sed 's/^/    /' | grep -v 'burning [1-9]' || true
    grep -q '^burners 1$' <<<"$out"
    grep -q '^V QUIB DVD WRITER media=' <<<"$out"
    grep -q '^end 1 0$' <<<"$out"
    cmp "$work/image.iso" "$content"
}

debs=()
for qt in 5 6; do
    echo "== Qt $qt"
    build="$work/build-qt$qt" prefix="$work/prefix-qt$qt"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIB_QT_MAJOR=$qt \
        -DQUIB_BUILD_TESTS=OFF -DQUIB_BUILD_BENCH=OFF -DQUIB_WERROR=ON -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$build" -j "$jobs" >/dev/null
    cmake --install "$build" >/dev/null
    package=quibburnercdr
    [[ $qt == 6 ]] && package=quibburnercdr-qt6
    test -x "$prefix/libexec/$package/cdrecord"

    echo "-- find_package($package)"
    cmake -S "$root/tests/consumer" -B "$work/consumer-qt$qt" -G Ninja -DQUIB_PACKAGE=$package \
        -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/consumer-qt$qt" >/dev/null
    test ! -e "$work/consumer-qt$qt/cdrecord"
    check_run "$work/consumer-qt$qt/listandburn" "$work/discs/cmake-qt$qt.iso"
    test -x "$work/consumer-qt$qt/deployed/cdrecord"
    check_run "$work/consumer-qt$qt/deployed/listandburn_deployed" "$work/discs/deployed-qt$qt.iso"

    echo "-- pkg-config $package"
    flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs "$package")"
    # shellcheck disable=SC2086
    g++ -std=c++17 -fPIC -o "$work/pkgconfig-qt$qt" "$root/tests/consumer/listandburn.cpp" $flags \
        -Wl,-rpath,"$prefix/lib"
    check_run "$work/pkgconfig-qt$qt" "$work/discs/pkgconfig-qt$qt.iso"

    echo "-- exported symbols"
    if nm -D --defined-only -C "$prefix/lib/lib$package.so" \
        | grep -E ' T (Im(BurnCmdProcess|DeviceManager|BurnerJob|BurnerCheck)|quib::)'; then
        echo "internal symbols are exported" >&2
        exit 1
    fi

    echo "-- Debian package"
    (cd "$build" && cpack -G DEB >/dev/null)
    deb="$(ls "$build"/lib"$package"_*.deb)"
    contents="$(dpkg-deb -c "$deb")"
    grep -q "usr/libexec/$package/cdrecord" <<<"$contents"
    grep -q "usr/lib/lib$package.so.1" <<<"$contents"
    grep -q "usr/lib/pkgconfig/$package.pc" <<<"$contents"
    echo "   $(basename "$deb")"
    debs+=("$deb")
done

# The packages on the machine itself (as root only): both install side by side, and a program
# built with pkg-config against /usr finds the tools in the system's tool folder.
if [[ $(id -u) -eq 0 ]]; then
    echo "== apt-get install of both packages"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/dev/null
    for package in quibburnercdr quibburnercdr-qt6; do
        # shellcheck disable=SC2046
        g++ -std=c++17 -fPIC -o "$work/system-$package" "$root/tests/consumer/listandburn.cpp" \
            $(pkg-config --cflags --libs "$package")
        check_run "$work/system-$package" "$work/discs/system-$package.iso"
    done
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq libquibburnercdr libquibburnercdr-qt6 >/dev/null
fi
echo "consumer tests passed"
