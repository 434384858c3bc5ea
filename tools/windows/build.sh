#!/usr/bin/env bash
# ./dev windows-build: the Windows client, built and tried on this machine.
#   1. the Qt for Windows with QCoro and qtkeychain (tools/windows/toolchain.sh: made once, then reused)
#   2. the client, its tests and both stand-ins cross-built into build/windows (Release, warnings as errors)
#   3. the install tree build/windows/install: the client, its assets, and the part of Qt it loads
#   4. the tests under Wine against the Windows stand-ins, in a fresh Wine prefix
#   5. the client under Wine on a virtual display: window, sign-in, connect, disconnect, quit; a screenshot
#   6. the NSIS installer, installed silently into a fresh prefix, the installed client started, uninstalled
# The last line: windows-build: varazoz.exe built; <passed>/<total> tests passed under Wine; installer <path>
#
#   tools/windows/build.sh [--skip-tests]    --skip-tests leaves out step 4 (for work on the later steps)
set -euo pipefail
SKIP_TESTS=0
[ "${1:-}" = --skip-tests ] && SKIP_TESTS=1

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
# path. Tests are registered with Wine (tools/windows/wine-test.sh) as their emulator, so that ctest on this
# machine runs them. -O2, not CMake's -O3: mingw-w64 g++ 14 took 95 s for one of the client's files at -O3 and
# 14 s at -O2.
in_root() { "$TOOLCHAIN" run --bind "$SRC" -- "$@"; }
log "cross-building the client, its tests and the stand-ins into $OUT"
in_root sh -c '
    set -e
    cd "$1"
    [ -f "$2/build.ninja" ] || "$VARAZOZ_WINDOWS_QT/bin/qt-cmake" -S . -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DVARAZOZ_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake -DCMAKE_CROSSCOMPILING_EMULATOR="$1/tools/windows/wine-test.sh" "$2" >/dev/null
    cmake --build "$2" --parallel "$3" -- -k 0
' sh "$SRC" "$OUT" "$JOBS" >&2 || die "the cross build (see above)"
# Qt for Windows puts every program of the build beside its libraries, in the build folder itself.
[ -f "$OUT/varazoz.exe" ] || die "no $OUT/varazoz.exe"
log "built: $OUT/varazoz.exe ($(du -h "$OUT/varazoz.exe" | cut -f1))"

# --- 3. the install tree --------------------------------------------------------------------------------
INSTALL="$OUT/install"
log "install tree: $INSTALL"
rm -rf "$INSTALL"
in_root cmake --install "$OUT" --prefix "$INSTALL" >/dev/null || die "cmake --install"
"$SRC/tools/windows/bundle.sh" "$QT_PREFIX" "$INSTALL" >/dev/null || die "bundling Qt"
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
if [ "$SKIP_TESTS" = 1 ]; then
    log "tests under Wine: left out (--skip-tests)"
    passed="not run" total="?"
else
    TEST_PREFIX="$OUT/wine-tests"
    log "tests under Wine (a fresh prefix in $TEST_PREFIX)"
    new_prefix "$TEST_PREFIX" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QT_FORCE_STDERR_LOGGING=1 \
        'QT_LOGGING_RULES=*.debug=false'
    rc=0
    (
        export WINEPREFIX="$TEST_PREFIX" WINEPATH="$(winpath "$QT_PREFIX/bin")"
        cd "$OUT" && env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 600 -j "$JOBS" \
            --output-junit "$OUT/wine-tests.xml"
    ) >"$OUT/wine-tests.txt" 2>&1 || rc=$?
    # Whatever a test left running in its prefix ends with the prefix's server.
    WINEPREFIX="$TEST_PREFIX" "${WINE%64}server" -k 2>/dev/null || true
    summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$OUT/wine-tests.txt" | tail -n1 || true)"
    [ -n "$summary" ] || { tail -n 40 "$OUT/wine-tests.txt" >&2; die "ctest under Wine gave no summary (rc $rc)"; }
    failed="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")"
    total="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")"
    passed=$((total - failed))
    skipped_cases="$(grep -c '^SKIP   :' "$OUT/wine-tests.xml" 2>/dev/null || true)"
    # Failed because they did not end after their totals (tools/windows/wine-test.sh ends them).
    lingered="$(grep -c '^wine-test: the program printed its totals' "$OUT/wine-tests.txt" || true)"
    log "tests under Wine: $passed/$total passed ($skipped_cases test cases skipped as Wine limits; $lingered programs did not end after their totals; log $OUT/wine-tests.txt)"
    grep -E '^\s+[0-9]+ - ' "$OUT/wine-tests.txt" >&2 || true
fi

# Wine offers a Windows program every font of this machine. Among them may be a colour emoji font made of
# bitmaps only (Noto Color Emoji), which Windows does not have. The connected screen's flag fell back to it,
# and the client crashed in Qt's engine for that font (8 of 20 runs; Qt's font log ended at that engine; none
# in 5 runs with the font hidden). The client's prefixes see the machine's fonts but that one: Wine reads
# every font in the folders fontconfig names, so the folder given is one of links to the others.
rm -rf "$OUT/wine-fonts" && mkdir -p "$OUT/wine-fonts"
fc-list --format '%{file}\t%{family}\n' 2>/dev/null | grep -v $'\tNoto Color Emoji' | cut -f1 | sort -u \
    | while read -r font; do ln -sf "$font" "$OUT/wine-fonts/$(printf '%s' "$font" | md5sum | cut -c1-12)-${font##*/}"; done
cat >"$OUT/wine-fonts.conf" <<FONTS
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$OUT/wine-fonts</dir>
  <cachedir>$OUT/wine-fonts-cache</cachedir>
</fontconfig>
FONTS
export FONTCONFIG_FILE="$OUT/wine-fonts.conf"

# --- 5. the client under Wine ---------------------------------------------------------------------------
# The install tree with the Windows stand-in core in the core's place, the Windows stand-in backend, a virtual
# display with a window manager. Signs in through an activation link with the stand-in's code, connects and
# disconnects with the mouse on the connect button, and ends the Windows session; the client's own log (its
# stages) tells what happened.
CLIENT_PREFIX="$OUT/wine-client"
TREE="$OUT/wine-client-tree"
SHOT="$OUT/windows_connected.png"
log "the client under Wine (prefix $CLIENT_PREFIX)"
rm -rf "$TREE" && cp -r "$INSTALL" "$TREE"
mkdir -p "$TREE/data/varazoz_assets/assets/bin/windows"
cp "$OUT/varazoz-fake-core.exe" "$TREE/data/varazoz_assets/assets/bin/windows/sing-box.exe"
new_prefix "$CLIENT_PREFIX" QT_QUICK_BACKEND=software QT_FORCE_STDERR_LOGGING=1 \
    'QT_LOGGING_RULES=*.debug=false;varazoz.connection.debug=true'

client_run() {
    local display n=91 wid="" backend_pid client_pid line url code deadline
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    display=":$n"
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    local xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    DISPLAY="$display" openbox >/dev/null 2>&1 &
    local wm_pid=$!
    export DISPLAY="$display" WINEPREFIX="$CLIENT_PREFIX" WINEPATH="$(winpath "$TREE")"
    # The stand-in backend (Windows build) prints its address and its demo code.
    coproc BACKEND { exec "$WINE" "$OUT/varazoz-fake-backend.exe" --port 0 --host 127.0.0.1 2>/dev/null; }
    backend_pid=$BACKEND_PID
    read -r -t 60 line <&"${BACKEND[0]}" || { kill "$backend_pid" "$xvfb_pid" "$wm_pid"; die "the stand-in backend did not start"; }
    url="${line#listening on }"; url="${url%$'\r'}"
    read -r -t 10 line <&"${BACKEND[0]}" || true
    code="$(grep -oE '[0-9A-F]{6}' <<<"$line" | head -n1)"
    [ -n "$code" ] || { kill "$backend_pid" "$xvfb_pid" "$wm_pid"; die "no demo code from the stand-in backend: $line"; }
    log "stand-in backend at $url, code $code"
    VARAZOZ_API_PRIMARY="$url" VARAZOZ_API_FALLBACK="$url" "$WINE" "$TREE/varazoz.exe" --link "varazoz://login?code=$code" \
        >"$OUT/wine-client.log" 2>&1 &
    client_pid=$!
    wait_for() { # PATTERN SECONDS: the client's log shows PATTERN in time
        local until=$((SECONDS + $2))
        while [ $SECONDS -lt $until ]; do grep -qE "$1" "$OUT/wine-client.log" && return 0; sleep 0.5; done
        return 1
    }
    local result=0
    scenario() {
        deadline=$((SECONDS + 90))
        while [ -z "$wid" ] && [ $SECONDS -lt $deadline ]; do
            wid="$(xdotool search --onlyvisible --name '^VaraZOZ$' 2>/dev/null | head -n1 || true)"
            sleep 0.5
        done
        [ -n "$wid" ] || { log "no window"; return 1; }
        log "window shown: $(xdotool getwindowgeometry "$wid" | tr '\n' ' ')"
        # A first start shows the introduction: "Skip" at the top right. The link has signed the client in
        # meanwhile, so the home screen follows; its connect button sits at the middle, 347 px from the top
        # (the places are those of the 440x820 window the client opens with).
        sleep 8
        xdotool mousemove --window "$wid" 388 46 click 1
        # The stand-in backend's announcement opens over the home screen: its "OK" (outside the button).
        sleep 8
        xdotool mousemove --window "$wid" 375 481 click 1
        sleep 2
        xdotool mousemove --window "$wid" 220 347 click 1
        wait_for 'stage (VpnStage\.)?connected\b' 90 || { log "not connected"; import -window "$wid" "$OUT/wine-client-failed.png"; return 1; }
        log "connected (the exit check passed)"
        # Under Wine a window drawn by Qt Quick's software renderer was seen to show a new frame only when an
        # input event arrived (its log said connected while the window still read "Connecting…"): the pointer
        # is moved over the button first.
        xdotool mousemove --window "$wid" 220 420
        sleep 2
        xdotool mousemove --window "$wid" 221 421
        sleep 2
        import -window "$wid" "$SHOT"
        # Connected, the button is the disc at the top (its centre 274 px from the top, as the picture shows).
        xdotool mousemove --window "$wid" 220 274
        sleep 1
        xdotool click 1
        wait_for 'stage (VpnStage\.)?disconnected\b' 30 \
            || { log "not disconnected"; import -window "$wid" "$OUT/wine-client-failed.png"; return 1; }
        log "disconnected"
        "$WINE" wineboot --end-session >/dev/null 2>&1 || true
        for _ in $(seq 60); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.5; done
        ! kill -0 "$client_pid" 2>/dev/null || { log "the client did not end with the session"; return 1; }
        log "the client ended with the Windows session"
        # A core of this prefix (another prefix's programs are not this client's).
        local pid
        for pid in $(pgrep -f 'sing-box.exe' || true); do
            ! tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$CLIENT_PREFIX" \
                || { log "a core is left (process $pid)"; return 1; }
        done
    }
    scenario || result=1
    kill "$client_pid" "$backend_pid" 2>/dev/null || true
    "${WINE%64}server" -k 2>/dev/null || true
    kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true
    unset DISPLAY WINEPREFIX WINEPATH
    return "$result"
}
client_run || { tail -n 30 "$OUT/wine-client.log" >&2; die "the client under Wine (log $OUT/wine-client.log)"; }
log "client under Wine: window, sign-in, connect, disconnect, session end, no core left; screenshot $SHOT"

# --- 6. the installer ----------------------------------------------------------------------------------
VERSION="$(sed -nE 's/^project\(VaraZOZ VERSION ([0-9.]+).*/\1/p' "$SRC/CMakeLists.txt")"
BUILD_NUMBER="$(sed -nE 's/^set\(VARAZOZ_BUILD_NUMBER "([0-9]+)".*/\1/p' "$SRC/CMakeLists.txt")"
INSTALLER="$OUT/VaraZOZ-$VERSION-setup.exe"
log "installer: $INSTALLER"
makensis -V2 -DVERSION="$VERSION" -DBUILD="$BUILD_NUMBER" -DSOURCE="$INSTALL" -DOUTFILE="$INSTALLER" \
    "$SRC/packaging/windows/installer.nsi" >&2 || die "makensis"

# Installed silently into a fresh prefix; the installed client opens its window; the silent uninstaller takes
# the files, the Start menu entry, the scheme and the "Apps" entry away and keeps the user's preferences.
SETUP_PREFIX="$OUT/wine-setup"
new_prefix "$SETUP_PREFIX" QT_QUICK_BACKEND=software
installer_run() {
    local n=93 wid="" client_pid deadline result=0
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    local xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    export DISPLAY=":$n" WINEPREFIX="$SETUP_PREFIX"
    local dir="$SETUP_PREFIX/drive_c/Program Files/VaraZOZ"
    local menu="$SETUP_PREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/VaraZOZ.lnk"
    # Each step stops the rest at its first failure; the display and Wine end either way.
    steps() {
        "$WINE" "$INSTALLER" /S || { log "the installer failed"; return 1; }
        [ -f "$dir/varazoz.exe" ] && [ -f "$dir/uninstall.exe" ] && [ -f "$dir/qt.conf" ] \
            || { log "not installed into $dir"; return 1; }
        [ -f "$menu" ] || { log "no Start menu entry"; return 1; }
        "$WINE" reg query 'HKLM\Software\Classes\varazoz\shell\open\command' /ve 2>/dev/null | tr -d '\r' \
            | grep -qF '"C:\Program Files\VaraZOZ\varazoz.exe" --link "%1"' || { log "the scheme is not registered"; return 1; }
        "$WINE" reg add 'HKCU\Software\VaraZOZ\VaraZOZ' /v language /d ru /f >/dev/null 2>&1
        log "installed into C:\\Program Files\\VaraZOZ ($(du -sh "$dir" | cut -f1)); starting it"
        # The loader's record (Wine's loaddll channel) names every library the client loads.
        WINEDEBUG=-all,+loaddll "$WINE" "C:\\Program Files\\VaraZOZ\\varazoz.exe" >"$OUT/wine-setup-client.log" 2>&1 &
        client_pid=$!
        deadline=$((SECONDS + 90))
        while [ -z "$wid" ] && [ $SECONDS -lt $deadline ]; do
            wid="$(xdotool search --onlyvisible --name '^VaraZOZ$' 2>/dev/null | head -n1 || true)"
            sleep 0.5
        done
        [ -n "$wid" ] || { log "the installed client showed no window"; return 1; }
        log "the installed client shows its window"
        # Everything it loaded comes from its own folder or from Windows itself.
        local foreign
        foreign="$(grep -oE 'Loaded L"[^"]+"' "$OUT/wine-setup-client.log" | sed -E 's/^Loaded L"(.*)"$/\1/' \
            | grep -viE '^C:\\\\(Program Files\\\\VaraZOZ|windows)\\\\' | sort -u || true)"
        [ -z "$foreign" ] || { log "loaded from outside its folder and Windows: $foreign"; return 1; }
        log "it loaded $(grep -coE 'Loaded L"C:\\\\Program Files\\\\VaraZOZ' "$OUT/wine-setup-client.log") libraries of its own folder and none from elsewhere but Windows"
        kill "$client_pid" 2>/dev/null || true
        "${WINE%64}server" -k 2>/dev/null || true
        # The client's start-at-login entry, as its settings switch writes it.
        "$WINE" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v VaraZOZ \
            /d '"C:\Program Files\VaraZOZ\varazoz.exe" --hidden' /f >/dev/null 2>&1 || { log "reg add failed"; return 1; }
        "$WINE" "C:\\Program Files\\VaraZOZ\\uninstall.exe" /S || { log "the uninstaller failed"; return 1; }
        # The uninstaller copies itself away and runs from there: wait for the files to go.
        for _ in $(seq 60); do [ -e "$dir/varazoz.exe" ] || break; sleep 0.5; done
        [ ! -e "$dir" ] || { log "left behind: $(find "$dir" | head -n5 | tr '\n' ' ')"; return 1; }
        [ ! -e "$menu" ] || { log "the Start menu entry is left"; return 1; }
        ! "$WINE" reg query 'HKLM\Software\Classes\varazoz' >/dev/null 2>&1 || { log "the scheme is left"; return 1; }
        ! "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VaraZOZ' >/dev/null 2>&1 \
            || { log "the Apps entry is left"; return 1; }
        ! "$WINE" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v VaraZOZ >/dev/null 2>&1 \
            || { log "the start-at-login entry is left"; return 1; }
        "$WINE" reg query 'HKCU\Software\VaraZOZ\VaraZOZ' /v language >/dev/null 2>&1 \
            || { log "the user's preferences went with the program"; return 1; }
        log "uninstalled: files, Start menu entry, scheme, Apps and start-at-login entries gone; the user's preferences kept"
        # Asked to, the uninstaller takes the preferences as well.
        "$WINE" "$INSTALLER" /S || { log "the second install failed"; return 1; }
        "$WINE" "C:\\Program Files\\VaraZOZ\\uninstall.exe" /S /REMOVEDATA || { log "the uninstaller failed"; return 1; }
        for _ in $(seq 60); do [ -e "$dir/varazoz.exe" ] || break; sleep 0.5; done
        [ ! -e "$dir" ] || { log "left behind after /REMOVEDATA: $(find "$dir" | head -n5 | tr '\n' ' ')"; return 1; }
        ! "$WINE" reg query 'HKCU\Software\VaraZOZ' >/dev/null 2>&1 || { log "/REMOVEDATA kept the preferences"; return 1; }
        log "uninstalled with /REMOVEDATA: the preferences gone too"
    }
    steps || result=1
    "${WINE%64}server" -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    unset DISPLAY WINEPREFIX
    return "$result"
}
installer_run || die "the installer under Wine"

echo "windows-build: varazoz.exe built; $passed/$total tests passed under Wine; installer $INSTALLER"
