#!/usr/bin/env bash
# The emulator ctest runs each Windows test program through: Wine, with the program's output going to a file
# that is streamed to ctest while the program runs. Wine's own processes (services.exe, explorer.exe and the
# like, started by whichever program needs them first) and anything a test leaves behind inherit the
# standard handles of the program that started them; on ctest's pipes they would keep ctest waiting for the
# end of that output until its time-out, long after the test itself had finished. Only `tail`, which ends
# with the program, holds ctest's pipe; what a program printed before a time-out ended it is kept.
#
# A test program that has printed its totals has nothing left to do but end. One that is still running
# VARAZOZ_WINE_TEST_LINGER seconds (default 30) later is ended and fails with a line that says so, rather
# than holding its slot until ctest's time-out.
set -u
linger="${VARAZOZ_WINE_TEST_LINGER:-30}"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
/usr/lib/wine/wine64 "$@" </dev/null >"$output" 2>&1 &
program=$!
tail -n +1 -f --pid="$program" "$output" &
streamer=$!

lingered=0
totals_at=""
while kill -0 "$program" 2>/dev/null; do
    if [ -z "$totals_at" ] && grep -q '^Totals: ' "$output"; then
        totals_at=$SECONDS
    elif [ -n "$totals_at" ] && [ $((SECONDS - totals_at)) -ge "$linger" ]; then
        lingered=1
        kill -KILL "$program" 2>/dev/null
        break
    fi
    sleep 1
done
wait "$program" 2>/dev/null
rc=$?
wait "$streamer"
if [ "$lingered" = 1 ]; then
    echo "wine-test: the program printed its totals and was still running ${linger} s later; it was ended"
    exit 1
fi
exit "$rc"
