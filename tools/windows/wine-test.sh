#!/usr/bin/env bash
# The emulator ctest runs each Windows test program through: Wine, with the program's output going to a file
# that is streamed to ctest while the program runs. Wine's own processes (services.exe, explorer.exe and the
# like, started by whichever program needs them first) and anything a test leaves behind inherit the
# standard handles of the program that started them; on ctest's pipes they would keep ctest waiting for the
# end of that output until its time-out, long after the test itself had finished. Only `tail`, which ends
# with the program, holds ctest's pipe; what a program printed before a time-out ended it is kept.
set -u
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
/usr/lib/wine/wine64 "$@" </dev/null >"$output" 2>&1 &
program=$!
tail -n +1 -f --pid="$program" "$output"
wait "$program"
