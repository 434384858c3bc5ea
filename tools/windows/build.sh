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

# --- 3. the install tree --------------------------------------------------------------------------------
INSTALL="$OUT/install"
log "install tree: $INSTALL"
rm -rf "$INSTALL"
in_root cmake --install "$OUT" --prefix "$INSTALL" >/dev/null || die "cmake --install"
while read -r f; do
    case "$f" in ''|'#'*) continue ;; esac
    case "$f" in
        bin/*) dest="$INSTALL/${f##*/}" ;;
        *) dest="$INSTALL/$f" ;;
    esac
    [ -f "$QT_PREFIX/$f" ] || die "packaging/windows/qt-bundle.txt names $f, which the Qt for Windows does not have"
    mkdir -p "$(dirname "$dest")"
    cp "$QT_PREFIX/$f" "$dest"
done <"$SRC/packaging/windows/qt-bundle.txt"
# Qt finds its plug-ins, QML modules and translations beside the client.
printf '[Paths]\nPrefix = .\nPlugins = plugins\nQmlImports = qml\nTranslations = translations\n' >"$INSTALL/qt.conf"
log "install tree: $(find "$INSTALL" -type f | wc -l) files, $(du -sh "$INSTALL" | cut -f1)"

# --- Wine ---------------------------------------------------------------------------------------------
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# new_prefix DIR [NAME=VALUE]...: a fresh Wine prefix set to Windows 10, with the given variables in the
# user's environment (Wine hands no QT_* variable of this machine to a Windows program).
new_prefix() {
    local dir=$1 kv; shift
    rm -rf "$dir"
    WINEPREFIX="$dir" "$WINE" wineboot -i >/dev/null 2>&1 || die "wineboot in $dir"
    WINEPREFIX="$dir" "$WINE" winecfg /v win10 >/dev/null 2>&1 || true
    for kv; do
        WINEPREFIX="$dir" "$WINE" reg add 'HKCU\Environment' /v "${kv%%=*}" /d "${kv#*=}" /f >/dev/null 2>&1 \
            || die "setting ${kv%%=*} in $dir"
    done
    WINEPREFIX="$dir" "${WINE%64}server" -w
}
# A Windows path for a path of this machine (Wine's drive Z: is the root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# --- 4. the tests under Wine --------------------------------------------------------------------------------
# ctest runs each test program through Wine (the registered emulator) against the Windows stand-ins, with
# Qt's libraries from the Qt for Windows; screen tests draw with Qt Quick's software renderer, offscreen.
TEST_PREFIX="$OUT/wine-tests"
log "tests under Wine (a fresh prefix in $TEST_PREFIX)"
new_prefix "$TEST_PREFIX" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QT_FORCE_STDERR_LOGGING=1 \
    'QT_LOGGING_RULES=*.debug=false'
rc=0
(
    export WINEPREFIX="$TEST_PREFIX" WINEPATH="$(winpath "$QT_PREFIX/bin")"
    cd "$OUT" && env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 600 -j "$JOBS"
) >"$OUT/wine-tests.txt" 2>&1 || rc=$?
"${WINE%64}server" -k 2>/dev/null || true
summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$OUT/wine-tests.txt" | tail -n1 || true)"
[ -n "$summary" ] || { tail -n 40 "$OUT/wine-tests.txt" >&2; die "ctest under Wine gave no summary (rc $rc)"; }
failed="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")"
total="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")"
passed=$((total - failed))
skipped_cases="$(grep -c '^SKIP   :' "$OUT/wine-tests.txt" || true)"
log "tests under Wine: $passed/$total passed ($skipped_cases test cases skipped as Wine limits; log $OUT/wine-tests.txt)"
grep -E '^\s+[0-9]+ - ' "$OUT/wine-tests.txt" >&2 || true
