#!/usr/bin/env bash
# ./dev windows-build: the Windows client, built and tried on this machine.
#   1. the Qt for Windows with QCoro and qtkeychain (tools/windows/toolchain.sh: made once, then reused)
#   2. the client, its tests and both stand-ins cross-built into build/windows (Release, warnings as errors)
#   3. the install tree build/windows/install: the client, its assets, and the part of Qt it loads
#   4. the tests under Wine against the Windows stand-ins, in a fresh Wine prefix
#   5. the client under Wine on a virtual display: window, sign-in, connect, disconnect, quit; a screenshot
#   6. the NSIS installer, installed silently into a fresh prefix, the installed client started, uninstalled
# The last line: windows-build: varazoz.exe built; <passed>/<total> tests passed under Wine; installer <path>
set -euo pipefail

SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="$SRC/build/windows"
WINE=/usr/lib/wine/wine64
TOOLCHAIN="$SRC/tools/windows/toolchain.sh"
JOBS="$(nproc)"

log() { printf '\033[1m[windows-build]\033[0m %s\n' "$*" >&2; }
die() { log "FAILED: $*"; exit 1; }

# --- 1. the Qt for Windows --------------------------------------------------------------------------------
QT_PREFIX="$("$TOOLCHAIN" | tail -n1)"
[ -f "$QT_PREFIX/bin/Qt6Core.dll" ] || die "no Qt for Windows at '$QT_PREFIX'"
log "Qt for Windows: $QT_PREFIX"

# --- 2. the cross build -------------------------------------------------------------------------------------
# Inside the Debian 13 root (the host tools of Qt 6.8, mingw-w64 g++ 14); the checkout is mounted at its own
# path. Tests are registered with Wine as their emulator, so that ctest on this machine runs them.
in_root() { "$TOOLCHAIN" run --bind "$SRC" -- "$@"; }
log "cross-building the client, its tests and the stand-ins into $OUT"
in_root sh -c '
    set -e
    cd "$1"
    [ -f "$2/build.ninja" ] || "$VARAZOZ_WINDOWS_QT/bin/qt-cmake" -S . -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVARAZOZ_WARNINGS_AS_ERRORS=ON -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 >/dev/null
    cmake --build "$2" --parallel "$3"
' sh "$SRC" "$OUT" "$JOBS" >&2 || die "the cross build (see above)"
[ -f "$OUT/src/app/varazoz.exe" ] || die "no $OUT/src/app/varazoz.exe"
log "built: $OUT/src/app/varazoz.exe ($(du -h "$OUT/src/app/varazoz.exe" | cut -f1))"
