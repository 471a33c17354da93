#!/usr/bin/env bash
# Runs a command on an X display of its own: a private Xvfb that picks a free display number
# (-displayfd), so any number of window tests can run in parallel. Xvfb ends with the command.
set -u
# QUIB_GUI_PLATFORM=offscreen runs the command on Qt's offscreen platform instead (for builds
# whose sanitizer cannot run the X connection's threads).
if [[ ${QUIB_GUI_PLATFORM:-} == offscreen ]]; then
    QT_QPA_PLATFORM=offscreen exec "$@"
fi
work="$(mktemp -d)"
xvfb=""
cleanup() {
    if [[ -n $xvfb ]]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 5 -nolisten tcp -noreset -screen 0 1280x1024x24 5>"$work/display" \
    2>"$work/xvfb.log" &
xvfb=$!
# Xvfb writes the display number once it accepts clients; give it 20 s.
for _ in $(seq 200); do
    [[ -s $work/display ]] && break
    if ! kill -0 "$xvfb" 2>/dev/null; then
        echo "Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [[ ! -s $work/display ]]; then
    echo "Xvfb gave no display within 20 s" >&2
    exit 1
fi
DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb "$@"
