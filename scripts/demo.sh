#!/usr/bin/env bash
# Installs the dependencies, builds the library and its tools, and runs the example application.
#   ./scripts/demo.sh          the command-line application, step by step
#   ./scripts/demo.sh --gui    the desktop application on three virtual drives (needs a display)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
gui=0
case "${1:-}" in
    "") ;;
    --gui) gui=1 ;;
    *) echo "usage: $0 [--gui]" >&2; exit 2 ;;
esac
if ((gui)) && [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "demo.sh --gui: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "Run it in a desktop session, or over 'ssh -X'." >&2
    exit 1
fi
"$root/scripts/install-deps.sh"
build="$root/build-demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
bin="$build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A little-endian 16- or 32-bit number as raw bytes.
le16() { printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# A WAV file of SECONDS of noise: 16-bit stereo PCM at 44.1 kHz, whole CD sectors.
wav() {
    local bytes=$(($2 * 75 * 2352))
    {
        printf "RIFF$(le32 $((36 + bytes)))WAVEfmt $(le32 16)$(le16 1)$(le16 2)"
        printf "$(le32 44100)$(le32 176400)$(le16 4)$(le16 16)data$(le32 "$bytes")"
        head -c "$bytes" /dev/urandom
    } > "$1"
}

if ((gui)); then
    echo "== the desktop application on virtual drives in $work"
    mkdir -p "$work/discs" "$work/Demo folder/docs"
    echo "hello" > "$work/Demo folder/readme.txt"
    head -c 24000000 /dev/urandom > "$work/Demo folder/docs/data.bin"
    xorriso -as mkisofs -quiet -J -R -V DEMO_DISC -o "$work/demo.iso" "$work/Demo folder" 2>/dev/null
    head -c 1048576 /dev/urandom > "$work/discs/w.iso"
    wav "$work/Intro.wav" 4
    wav "$work/Finale.wav" 6
    cat > "$work/virtualdrives.ini" <<'INI'
; a used DVD+RW (the burn asks to erase it), a blank BD-R, a blank CD-RW for audio
[W]
vendor=QUIB
product=DVD WRITER
address=1,1,0
writes=CD-R,CD-RW,DVD-R,DVD-RW,DVD+R,DVD+RW,DVD+R DL
speeds=2770,5540,11080,22160
media=DVD+RW
state=complete
content=discs/w.iso
rate=8000
[B]
vendor=QUIB
product=BD WRITER
address=2,0,0
writes=BD-R,BD-RE,DVD+RW
media=BD-R
content=discs/b.iso
rate=20000
[C]
vendor=QUIB
product=CD WRITER
address=3,0,0
writes=CD-R,CD-RW
media=CD-RW
content=discs/c.bin
rate=1764
INI
    echo "Drives W (DVD+RW, used), B (BD-R) and C (CD-RW) are files under $work/discs."
    echo "Edit $work/virtualdrives.ini (tray=open, a new [D] group ...): the window follows."
    echo "The image $work/demo.iso is on the Image page; WAV files and a folder lie beside it."
    QUIB_VIRTUAL_DRIVES="$work/virtualdrives.ini" "$bin/quibburn-gui" "$work/demo.iso"
    exit 0
fi

echo "== disc types"
"$bin/quibburn" disc-types
echo "== CD-TEXT of a two-track album"
"$bin/quibburn" cdtext "$work/album.cdt" --album "Demo Album" --performer "The Band" \
    --track "Intro|The Band|USXYZ2600001" --track "Finale"
echo "== an ISO image built by xorriso, read through the library"
mkdir -p "$work/tree/docs" && echo "hello" > "$work/tree/readme.txt"
head -c 24000000 /dev/urandom > "$work/tree/docs/data.bin"
xorriso -as mkisofs -quiet -J -R -V DEMO_DISC -o "$work/demo.iso" "$work/tree" 2>/dev/null
"$bin/quibburn" image-info "$work/demo.iso"

echo "== virtual drives: list, probe, erase"
mkdir -p "$work/discs" && head -c 1048576 /dev/urandom > "$work/discs/w.iso"
cat > "$work/virtualdrives.ini" <<'INI'
[V]
vendor=QUIB
product=DVD WRITER
address=1,0,0
media=DVD+R DL
[W]
vendor=QUIB
product=DVD WRITER
address=1,1,0
media=DVD+RW
state=complete
content=discs/w.iso
rate=8000
INI
export QUIB_VIRTUAL_DRIVES="$work/virtualdrives.ini"
"$bin/quibburn" drives
"$bin/quibburn" disc W
"$bin/quibburn" erase W
"$bin/quibburn" disc W
echo "content of W after the erase: $(stat -c %s "$work/discs/w.iso") bytes"

echo "== the main job: burn the image to the virtual DVD+RW W (paced at 8 MB/s), read back by the job"
"$bin/quibburn" burn W "$work/demo.iso" --yes --verify
if cmp -s "$work/demo.iso" "$work/discs/w.iso"; then
    echo "verified: the disc in W holds exactly the image ($(stat -c %s "$work/demo.iso") bytes)"
else
    echo "the disc in W differs from the image" >&2
    exit 1
fi

echo "== save the disc in W as an ISO image"
"$bin/quibburn" read W "$work/saved.iso"
cmp "$work/demo.iso" "$work/saved.iso" && echo "saved: the image read from W equals the burned one"
