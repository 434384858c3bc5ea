#!/usr/bin/env bash
# The Qt for Windows that the client's Windows build is made with, built the first time and reused after:
# Qt 6.8.2 for x86_64-w64-mingw32 (qtbase and qtdeclarative), QCoro 0.12 and qtkeychain 0.15, all from
# Debian's source packages. Debian 12's own Qt (6.4) cannot be the host side of it, so everything is
# compiled inside a Debian 13 root whose packages give the Qt 6.8.2 host tools (moc, rcc, qmlcachegen,
# qsb, lrelease …) and mingw-w64 g++ 14. Only Debian's archive is used.
#
#   tools/windows/toolchain.sh          make or reuse it; the last line printed is the Qt prefix
#   tools/windows/toolchain.sh fetch    only make the Debian 13 root and download the sources
#   tools/windows/toolchain.sh keys     the layers' keys, whether they are made, and the prefix
#   tools/windows/toolchain.sh run [--bind DIR]... [--] CMD [ARG]...
#                                       run CMD inside the Debian 13 root, where the Qt prefix, the host
#                                       tools and the cross compilers are; each DIR is mounted at its own path
#                                       and CMD starts in the current folder if that is one of them
#
# The cache (VARAZOZ_WINDOWS_CACHE, default /var/cache/varazoz-windows) holds
#   root-trixie/             the Debian 13 root (a changed package list is installed into it)
#   sources/                 Debian's source tarballs (and which ones they are: sources/versions.txt)
#   qt-6.8.2-<qt12>/         the install, in two layers with keys of their own:
#                              Qt (qtbase, qtdeclarative) and the CMake toolchain file that
#                              lib/cmake/Qt6/qt.toolchain.cmake loads (share/varazoz/), keyed <qt12> by Qt's
#                              version and options, the Qt stages, the toolchain file and the Qt patches;
#                              finished when it has .qt-complete
#                              the add-ons: QCoro, qtkeychain, nlohmann_json's headers, Qt's own .qm files and
#                              the mingw run-time DLLs, keyed <addons12> by the Qt layer, their versions and
#                              options, their stages and patches; finished when it has .addons-<addons12>
#                            A changed add-on recipe removes the add-ons it installed before (their install
#                            manifests are kept in share/varazoz/installed/) and builds them again, in minutes;
#                            only a changed Qt recipe builds Qt again.
#   work-qt-6.8.2-<qt12>/    Qt's unpacked sources, build trees and stage stamps; removed once Qt is installed
#   work-addons-<addons12>/  the same for the add-ons
#   qt-6.8.2-<qt12>.log      everything the stages printed
#   timings.txt              how long each stage took, one line per stage run: what it was for, stage, seconds
# Every stage is stamped, so a run that was interrupted carries on where it stopped. Compiling runs at
# nice 19 with two jobs: the machine is shared.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
CACHE="${VARAZOZ_WINDOWS_CACHE:-/var/cache/varazoz-windows}"
MIRROR=http://deb.debian.org/debian
SUITE=trixie
QT_VERSION=6.8.2
QCORO_VERSION=0.12.0
KEYCHAIN_VERSION=0.15.0
JOBS=2
ROOT_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
HOST_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake  # where Debian keeps the host Qt's CMake files

# qt6-tools-dev is there for its CMake package Qt6LinguistTools (qt6-l10n-tools has only the programs),
# which qt_add_translations needs.
ROOT_PACKAGES=(
    cmake ninja-build patch xz-utils
    qt6-base-dev-tools qt6-base-dev qt6-declarative-dev-tools qt6-declarative-dev
    qt6-shader-baker qt6-shadertools-dev qt6-l10n-tools qt6-tools-dev
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    qt6-translations-l10n nlohmann-json3-dev
)

# qtbase for Windows: schannel for TLS, desktop OpenGL (Qt Quick's Direct3D 11 back-end is the default);
# no SQL, printing, D-Bus or ICU. Debian's tarball lacks src/3rdparty/wintab, so tablet events are off.
# Direct2D stays on: without it qwindowsfontdatabase.cpp does not compile with mingw g++ 14.
QTBASE_OPTIONS=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- -qt-host-path /usr
    -release -shared -nomake examples -nomake tests
    -schannel -no-openssl -no-dbus -no-icu -opengl desktop
    -no-feature-sql -no-feature-printsupport -no-feature-tabletevent
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-doubleconversion
)
# qtdeclarative: the Basic and Material styles only, no particles, no QML debugging, profiling or preview.
QTDECLARATIVE_OPTIONS=(
    -no-feature-quickcontrols2-fusion -no-feature-quickcontrols2-imagine -no-feature-quickcontrols2-universal
    -no-feature-quickcontrols2-fluentwinui3 -no-feature-quickcontrols2-windows
    -no-feature-quick-particles -no-feature-qml-debug -no-feature-qml-profiler -no-feature-qml-preview
    -no-feature-quick-designer
)
# QCoro as static libraries (its default): two DLLs fewer to ship.
QCORO_OPTIONS=(
    -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF
    -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTQUICK=OFF
)
KEYCHAIN_OPTIONS=(-DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=ON -DBUILD_TEST_APPLICATION=OFF)

ROOT="$CACHE/root-$SUITE"
ROOT_PACKAGES_KEY="$(printf '%s\n' "$MIRROR" "${ROOT_PACKAGES[@]}" | sha256sum | cut -c1-8)"
SOURCES="$CACHE/sources"
TIMINGS="$CACHE/timings.txt"
# The layers' keys (KEY, PREFIX, QT_WORK, ADDONS_KEY, ADDONS_WORK, LOG, TOOLCHAIN_FILE) are worked out below,
# once the stages they hash are defined.

say() {
    local line
    line="[toolchain $(date +%H:%M:%S)] $*"
    printf '%s\n' "$line" >&2
    printf '%s\n' "$line" >>"$LOG"
}
die() { say "FAILED: $*"; exit 1; }
duration() { local s=$1; if [ "$s" -ge 60 ]; then printf '%d min %02d s' $((s / 60)) $((s % 60)); else printf '%d s' "$s"; fi; }

# --- mounts -------------------------------------------------------------------------------------------
mounts_under() { awk -v r="$1/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | LC_ALL=C sort -r; }
unmount_under() {
    local m
    for m in $(mounts_under "$1"); do umount "$m" 2>/dev/null || umount -l "$m"; done
    [ -z "$(mounts_under "$1")" ]
}
# Mounts /proc, /dev, /dev/pts and each given folder (at its own path) inside the root.
enter_root() {
    local d
    mountpoint -q "$ROOT/proc" || mount -t proc proc "$ROOT/proc"
    mountpoint -q "$ROOT/dev" || mount --bind /dev "$ROOT/dev"
    mountpoint -q "$ROOT/dev/pts" || mount --bind /dev/pts "$ROOT/dev/pts"
    for d; do
        mkdir -p "$d" "$ROOT$d"
        mountpoint -q "$ROOT$d" || mount --bind "$d" "$ROOT$d"
    done
}
in_root() {
    nice -n 19 chroot "$ROOT" /usr/bin/env -i PATH="$ROOT_PATH" HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
in_root_at() { local dir=$1; shift; in_root sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@"; }

# The process and all its descendants, parents first.
process_tree() {
    local c
    echo "$1"
    for c in $(ps -o pid= --ppid "$1" 2>/dev/null); do process_tree "$c"; done
}
STAGE_PID= STAGE_NAME= STAGE_FOR= STAGE_T0=
cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    if [ -n "$STAGE_PID" ] && kill -0 "$STAGE_PID" 2>/dev/null; then
        kill -TERM $(process_tree "$STAGE_PID") 2>/dev/null || true
        wait "$STAGE_PID" 2>/dev/null || true
        printf '%-22s %-24s %6d s  %s%s\n' "$STAGE_FOR" "$STAGE_NAME" $((SECONDS - STAGE_T0)) \
            "$(date '+%F %T')" " (interrupted)" >>"$TIMINGS"
    fi
    local r
    for r in "$ROOT" "$ROOT.tmp"; do
        [ -d "$r" ] || continue
        unmount_under "$r" || say "could not unmount everything under $r: $(mounts_under "$r" | tr '\n' ' ')"
    done
    [ "$rc" = 0 ] || say "stopped (exit $rc); log: $LOG; run again to carry on"
    exit "$rc"
}

# --- stages -------------------------------------------------------------------------------------------
# run_stage FOR STAMPS NAME FUNCTION [ARG]...: runs FUNCTION once, its output into the log, and records its
# time (FOR says what the stage is part of). A stage that was started but not stamped runs again (each is
# written so that it can).
run_stage() {
    local for=$1 stamps=$2 name=$3; shift 3
    [ -f "$stamps/$name.done" ] && return 0
    mkdir -p "$stamps"
    local note=""
    [ -f "$stamps/$name.started" ] && note=" (resumed)"
    touch "$stamps/$name.started"
    say "$name$note …"
    printf '\n===== %s%s %s\n' "$name" "$note" "$(date '+%F %T')" >>"$LOG"
    local t0=$SECONDS last=$SECONDS rc=0 step
    # In the background (where errexit holds inside functions), while this loop reports progress.
    ( "$@" ) >>"$LOG" 2>&1 </dev/null &
    STAGE_PID=$! STAGE_NAME=$name STAGE_FOR=$for STAGE_T0=$t0
    while kill -0 "$STAGE_PID" 2>/dev/null; do
        sleep 5
        if [ $((SECONDS - last)) -ge 120 ]; then
            last=$SECONDS
            step="$(tail -c 20000 "$LOG" | grep -ao '^\[[0-9]*/[0-9]*\]' | tail -n1 || true)"
            say "$name: $(duration $((SECONDS - t0)))${step:+, ninja at $step}"
        fi
    done
    wait "$STAGE_PID" || rc=$?
    STAGE_PID=
    local t=$((SECONDS - t0))
    if [ "$rc" != 0 ]; then
        say "$name FAILED (exit $rc) after $(duration "$t"); the end of $LOG:"
        tail -n 40 "$LOG" >&2
        exit 1
    fi
    printf '%-22s %-24s %6d s  %s%s\n' "$for" "$name" "$t" "$(date '+%F %T')" "$note" >>"$TIMINGS"
    mv "$stamps/$name.started" "$stamps/$name.done"
    say "$name: done in $(duration "$t")"
}

ensure_host_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "installing on this machine: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$LOG" 2>&1 || {
        apt-get update -q >>"$LOG" 2>&1 && apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$LOG" 2>&1
    } || die "apt-get install ${missing[*]} (see $LOG)"
}

stage_debootstrap() {
    local tmp="$ROOT.tmp"
    if [ -d "$tmp" ]; then
        unmount_under "$tmp"
        rm -rf --one-file-system "$tmp"
    fi
    nice -n 19 debootstrap --variant=minbase "$SUITE" "$tmp" "$MIRROR"
    unmount_under "$tmp"
    mv "$tmp" "$ROOT"
}

stage_root_packages() {
    rm -f "$ROOT/etc/apt/sources.list"
    cat >"$ROOT/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb deb-src
URIs: $MIRROR
Suites: $SUITE $SUITE-updates
Components: main
EOF
    # As on this machine: the archive's Release files may carry a date in the past.
    cat >"$ROOT/etc/apt/apt.conf.d/90varazoz" <<'EOF'
Acquire::Check-Valid-Until "false";
Acquire::Languages "none";
APT::Install-Recommends "false";
EOF
    cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
    enter_root
    in_root apt-get update
    in_root apt-get install -y "${ROOT_PACKAGES[@]}"
    in_root apt-get clean
    local p v
    for p in qt6-base-dev-tools qt6-declarative-dev-tools qt6-shader-baker qt6-l10n-tools; do
        v="$(in_root dpkg-query -W -f='${Version}' "$p")"
        echo "$p $v"
        [[ "$v" == "$QT_VERSION"[+-]* ]] || { echo "$p is $v, not $QT_VERSION"; return 1; }
    done
}

# The first file in the sources folder that matches the glob, or failure.
tarball() {
    local f
    for f in "$SOURCES"/$1; do [ -f "$f" ] && { echo "$f"; return 0; }; done
    echo "no $1 in $SOURCES" >&2
    return 1
}

stage_download() {
    cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
    enter_root "$SOURCES"
    in_root apt-get update
    local p
    # qt6-declarative's .dsc is not served, which makes apt-get fail after its tarball has arrived.
    for p in qt6-base qt6-declarative qcoro qtkeychain; do
        in_root_at "$SOURCES" apt-get source --download-only "$p" || echo "apt-get source $p: exit $? (the tarballs are checked below)"
    done
    local files
    files=(
        "$(tarball "qt6-base_$QT_VERSION*.orig.tar.*")" "$(tarball "qt6-base_$QT_VERSION*.debian.tar.*")"
        "$(tarball "qt6-declarative_$QT_VERSION*.orig.tar.*")"
        "$(tarball "qcoro_$QCORO_VERSION*.orig.tar.*")" "$(tarball "qtkeychain_$KEYCHAIN_VERSION*.orig.tar.*")"
    )
    (cd "$SOURCES" && sha256sum "${files[@]##*/}") >"$SOURCES/versions.txt"
    cat "$SOURCES/versions.txt"
}

# unpack TARBALL DEST: a fresh copy of the tarball's top folder at DEST.
unpack() {
    rm -rf "$2"
    mkdir -p "$2"
    tar -xf "$1" -C "$2" --strip-components=1
}

# apply_own_patches NAME DIR: tools/windows/toolchain/NAME-*.patch, in name order.
apply_own_patches() {
    local p
    for p in "$HERE"/toolchain/"$1"-*.patch; do
        [ -f "$p" ] || continue
        echo "applying ${p#"$HERE"/}"
        patch -d "$2" -p1 --forward --batch <"$p"
    done
}

stage_unpack_qt() {
    local src="$QT_WORK/src" debian="$QT_WORK/src/qt6-base-debian"
    unpack "$(tarball "qt6-base_$QT_VERSION*.orig.tar.*")" "$src/qtbase"
    # Debian's patch series for qt6-base (its security fixes among them), if the whole of it applies.
    rm -rf "$debian"
    mkdir -p "$debian"
    tar -xf "$(tarball "qt6-base_$QT_VERSION*.debian.tar.*")" -C "$debian"
    local name opts applied=0 failed=""
    while read -r name opts; do
        [[ -z "$name" || "$name" == \#* ]] && continue
        if patch -d "$src/qtbase" ${opts:--p1} --forward --batch --no-backup-if-mismatch \
            <"$debian/debian/patches/$name"; then
            applied=$((applied + 1))
        else
            failed="$name"
            break
        fi
    done <"$debian/debian/patches/series"
    if [ -n "$failed" ]; then
        echo "Debian's $failed does not apply: qtbase is built from the tarball without Debian's patches"
        unpack "$(tarball "qt6-base_$QT_VERSION*.orig.tar.*")" "$src/qtbase"
        echo "none (Debian's $failed does not apply)" >"$src/qtbase.debian-patches"
    else
        echo "all $applied of Debian's patches" >"$src/qtbase.debian-patches"
    fi
    apply_own_patches qtbase "$src/qtbase"

    unpack "$(tarball "qt6-declarative_$QT_VERSION*.orig.tar.*")" "$src/qtdeclarative"
    apply_own_patches qtdeclarative "$src/qtdeclarative"
}
stage_unpack_addons() {
    local src="$ADDONS_WORK/src"
    unpack "$(tarball "qcoro_$QCORO_VERSION*.orig.tar.*")" "$src/qcoro"
    apply_own_patches qcoro "$src/qcoro"
    unpack "$(tarball "qtkeychain_$KEYCHAIN_VERSION*.orig.tar.*")" "$src/qtkeychain"
    apply_own_patches qtkeychain "$src/qtkeychain"
}

# fresh_build_dir WORK NAME: an empty build folder (a configure stage that is run again starts over).
fresh_build_dir() { rm -rf "$1/build/$2"; mkdir -p "$1/build/$2"; }

stage_qtbase_configure() {
    mkdir -p "$(dirname "$TOOLCHAIN_FILE")"
    cp "$HERE/toolchain/mingw-w64-x86_64.cmake" "$TOOLCHAIN_FILE"
    fresh_build_dir "$QT_WORK" qtbase
    enter_root "$QT_WORK" "$PREFIX"
    in_root_at "$QT_WORK/build/qtbase" "$QT_WORK/src/qtbase/configure" -prefix "$PREFIX" "${QTBASE_OPTIONS[@]}" \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DQT_HOST_PATH_CMAKE_DIR="$HOST_CMAKE_DIR"
}
stage_qtdeclarative_configure() {
    fresh_build_dir "$QT_WORK" qtdeclarative
    enter_root "$QT_WORK" "$PREFIX"
    in_root_at "$QT_WORK/build/qtdeclarative" "$PREFIX/bin/qt-configure-module" "$QT_WORK/src/qtdeclarative" \
        "${QTDECLARATIVE_OPTIONS[@]}" -- -G Ninja
}
# A CMake project built with the new Qt's toolchain (QCoro, qtkeychain).
stage_cmake_configure() {
    local name=$1; shift
    fresh_build_dir "$ADDONS_WORK" "$name"
    enter_root "$ADDONS_WORK" "$PREFIX"
    in_root_at "$ADDONS_WORK/build/$name" cmake -G Ninja -S "$ADDONS_WORK/src/$name" -B . \
        -DCMAKE_TOOLCHAIN_FILE="$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@"
}
# stage_build WORK NAME, stage_install WORK NAME
stage_build() {
    enter_root "$1" "$PREFIX"
    in_root_at "$1/build/$2" cmake --build . --parallel "$JOBS"
}
stage_install() {
    enter_root "$1" "$PREFIX"
    in_root_at "$1/build/$2" cmake --install .
}
# An add-on's install, with its manifest kept, so that a later recipe can take exactly these files away.
stage_install_addon() {
    stage_install "$ADDONS_WORK" "$1"
    mkdir -p "$PREFIX/share/varazoz/installed"
    cp "$ADDONS_WORK/build/$1/install_manifest.txt" "$PREFIX/share/varazoz/installed/$1.txt"
}
# Takes away the add-ons an earlier recipe installed (files named in their manifests) and its marker.
stage_remove_addons() {
    local manifest f
    for manifest in "$PREFIX"/share/varazoz/installed/*.txt; do
        [ -f "$manifest" ] || continue
        while IFS= read -r f; do
            case "$f" in "$PREFIX"/*) rm -f -- "$f" ;; esac
        done <"$manifest"
        echo "removed what ${manifest##*/} names"
        rm -f -- "$manifest"
    done
    rm -f "$PREFIX"/.addons-*
}

# What a Windows build of the client needs besides the libraries: Qt's own translations, the header-only
# nlohmann_json where the cross build's find_package looks, the mingw run-time DLLs beside Qt's.
stage_extras() {
    mkdir -p "$PREFIX/translations" "$PREFIX/include" "$PREFIX/share/cmake" "$PREFIX/bin"
    cp "$ROOT"/usr/share/qt6/translations/*.qm "$PREFIX/translations/"
    rm -rf "$PREFIX/include/nlohmann" "$PREFIX/share/cmake/nlohmann_json"
    cp -r "$ROOT/usr/include/nlohmann" "$PREFIX/include/"
    cp -r "$ROOT/usr/share/cmake/nlohmann_json" "$PREFIX/share/cmake/"
    local gcc_dir
    gcc_dir="$(ls -d "$ROOT"/usr/lib/gcc/x86_64-w64-mingw32/*-posix | sort -V | tail -n1)"
    cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" "$ROOT/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll" \
        "$PREFIX/bin/"
}

# Builds tools/windows/toolchain/check/, which asks for every package the client's Windows build will.
stage_check() {
    local w="$ADDONS_WORK"
    rm -rf "$w/check" "$w/build/check"
    cp -r "$HERE/toolchain/check" "$w/check"
    mkdir -p "$w/build/check"
    enter_root "$w" "$PREFIX"
    in_root_at "$w/build/check" "$PREFIX/bin/qt-cmake" -G Ninja -S "$w/check" -B . -DCMAKE_BUILD_TYPE=Release
    in_root_at "$w/build/check" cmake --build . --parallel "$JOBS"
    # The libraries the client and its tests use (names compared without case: mingw builds vary in that).
    local f found
    for f in bin/Qt6Core.dll bin/Qt6Network.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Test.dll \
        bin/Qt6Qml.dll bin/Qt6Quick.dll bin/Qt6QuickControls2.dll bin/Qt6QuickControls2Material.dll \
        bin/Qt6QuickLayouts.dll bin/Qt6QuickTest.dll lib/libQCoro6Core.a lib/libQCoro6Network.a \
        bin/libqt6keychain.dll plugins/platforms/qwindows.dll plugins/tls/qschannelbackend.dll \
        qml/QtQuick/Controls/Material/qtquickcontrols2materialstyleplugin.dll \
        qml/QtQuick/Layouts/qquicklayoutsplugin.dll; do
        found="$(find "$PREFIX/$(dirname "$f")" -maxdepth 1 -iname "$(basename "$f")" | head -n1)"
        [ -n "$found" ] || { echo "missing: $PREFIX/$f"; return 1; }
        echo "present: $found"
    done
    ls -l "$w"/build/check/*.exe
}

# --- the layers' keys ---------------------------------------------------------------------------------
layer_hash() { sha256sum | cut -c1-12; }
own_patches() { local p; for p in "$@"; do cat "$HERE"/toolchain/"$p"-*.patch 2>/dev/null || true; done; }
QT_KEY="$(
    printf '%s\n' "$QT_VERSION" "${QTBASE_OPTIONS[@]}" "${QTDECLARATIVE_OPTIONS[@]}"
    declare -f stage_unpack_qt stage_qtbase_configure stage_qtdeclarative_configure
    cat "$HERE/toolchain/mingw-w64-x86_64.cmake"
    own_patches qtbase qtdeclarative
)"
QT_KEY="$(printf '%s' "$QT_KEY" | layer_hash)"
ADDONS_KEY="$(
    printf '%s\n' "$QT_KEY" "$QCORO_VERSION" "$KEYCHAIN_VERSION" "${QCORO_OPTIONS[@]}" "${KEYCHAIN_OPTIONS[@]}"
    declare -f stage_unpack_addons stage_cmake_configure stage_install_addon stage_extras
    own_patches qcoro qtkeychain
)"
ADDONS_KEY="$(printf '%s' "$ADDONS_KEY" | layer_hash)"
KEY="qt-$QT_VERSION-$QT_KEY"
PREFIX="$CACHE/$KEY"
QT_WORK="$CACHE/work-$KEY"
ADDONS_WORK="$CACHE/work-addons-$ADDONS_KEY"
LOG="$CACHE/$KEY.log"
TOOLCHAIN_FILE="$PREFIX/share/varazoz/mingw-w64-x86_64.cmake"
ADDONS_DONE="$PREFIX/.addons-$ADDONS_KEY"

# --- commands -----------------------------------------------------------------------------------------
lock_cache() {
    mkdir -p "$CACHE"
    exec 9>"$CACHE/.lock"
    if ! flock -n 9; then
        say "another run holds $CACHE/.lock; waiting for it"
        flock 9
    fi
}

make_root() {
    local for="${ROOT##*/}"
    [ -d "$ROOT" ] || run_stage "$for" "$ROOT.stamps" debootstrap stage_debootstrap
    run_stage "$for" "$ROOT.stamps" "packages-$ROOT_PACKAGES_KEY" stage_root_packages
}

fetch() {
    make_root
    run_stage sources "$SOURCES/.stamps" "download-qt-$QT_VERSION-qcoro-$QCORO_VERSION-qtkeychain-$KEYCHAIN_VERSION" stage_download
}

report_sizes() {
    local d
    for d in "$PREFIX" "$ROOT" "$SOURCES"; do
        [ -d "$d" ] && say "kept: $(du -sh "$d" | cut -f1)  $d"
    done
    say "the cache in all: $(du -sh "$CACHE" | cut -f1)  $CACHE"
}

# finish_work WORK: the build trees of a finished layer go (the install keeps what is needed).
finish_work() {
    unmount_under "$ROOT" || die "could not unmount everything under $ROOT"
    say "removing the build trees ($(du -sh "$1" | cut -f1))"
    rm -rf --one-file-system "$1"
    rmdir "$ROOT$1" 2>/dev/null || true
}

make_qt() {
    local s="$QT_WORK/stamps"
    run_stage "$KEY" "$s" unpack stage_unpack_qt
    say "qtbase patches: $(cat "$QT_WORK/src/qtbase.debian-patches")"
    run_stage "$KEY" "$s" qtbase-configure stage_qtbase_configure
    run_stage "$KEY" "$s" qtbase-build stage_build "$QT_WORK" qtbase
    run_stage "$KEY" "$s" qtbase-install stage_install "$QT_WORK" qtbase
    run_stage "$KEY" "$s" qtdeclarative-configure stage_qtdeclarative_configure
    run_stage "$KEY" "$s" qtdeclarative-build stage_build "$QT_WORK" qtdeclarative
    run_stage "$KEY" "$s" qtdeclarative-install stage_install "$QT_WORK" qtdeclarative
    {
        echo "Qt $QT_VERSION for x86_64-w64-mingw32, layer $QT_KEY, $(date '+%F %T')"
        echo "qtbase patches: $(cat "$QT_WORK/src/qtbase.debian-patches")"
    } >"$PREFIX/.qt-complete"
    finish_work "$QT_WORK"
}

make_addons() {
    local s="$ADDONS_WORK/stamps" for="addons-$ADDONS_KEY"
    run_stage "$for" "$s" remove-earlier stage_remove_addons
    run_stage "$for" "$s" unpack stage_unpack_addons
    run_stage "$for" "$s" qcoro-configure stage_cmake_configure qcoro "${QCORO_OPTIONS[@]}"
    run_stage "$for" "$s" qcoro-build stage_build "$ADDONS_WORK" qcoro
    run_stage "$for" "$s" qcoro-install stage_install_addon qcoro
    run_stage "$for" "$s" qtkeychain-configure stage_cmake_configure qtkeychain "${KEYCHAIN_OPTIONS[@]}"
    run_stage "$for" "$s" qtkeychain-build stage_build "$ADDONS_WORK" qtkeychain
    run_stage "$for" "$s" qtkeychain-install stage_install_addon qtkeychain
    run_stage "$for" "$s" extras stage_extras
    run_stage "$for" "$s" check stage_check
    {
        echo "Qt $QT_VERSION for x86_64-w64-mingw32 with QCoro $QCORO_VERSION and qtkeychain $KEYCHAIN_VERSION"
        echo "made by tools/windows/toolchain.sh: Qt layer $QT_KEY, add-ons $ADDONS_KEY, $(date '+%F %T')"
        echo "build inside: $ROOT (tools/windows/toolchain.sh run …)"
        echo "CMake: $PREFIX/bin/qt-cmake, or -DCMAKE_TOOLCHAIN_FILE=$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake"
        cat "$PREFIX/.qt-complete"
        echo "sources:"
        cat "$SOURCES/versions.txt"
    } >"$PREFIX/varazoz-toolchain.txt"
    touch "$ADDONS_DONE"
    finish_work "$ADDONS_WORK"
}

cmd_build() {
    if [ -f "$PREFIX/.qt-complete" ] && [ -f "$ADDONS_DONE" ]; then
        make_root
        say "reusing $PREFIX"
        report_sizes
        echo "$PREFIX"
        return 0
    fi
    say "making $PREFIX (log: $LOG, timings: $TIMINGS)"
    fetch
    if [ -f "$PREFIX/.qt-complete" ]; then
        say "Qt layer $QT_KEY is there; the add-ons $ADDONS_KEY are made"
    else
        make_qt
    fi
    make_addons
    say "stage times:"
    grep -E "^($KEY|addons-$ADDONS_KEY) " "$TIMINGS" | sed 's/^/    /' >&2
    report_sizes
    echo "$PREFIX"
}

cmd_run() {
    local binds=() start=/
    while [ $# -gt 0 ]; do
        case "$1" in
            --bind) binds+=("$(realpath "$2")"); shift 2 ;;
            --) shift; break ;;
            *) break ;;
        esac
    done
    [ $# -gt 0 ] || die "usage: $0 run [--bind DIR]... [--] CMD [ARG]..."
    [ -f "$ADDONS_DONE" ] || die "no finished $PREFIX: run $0 first"
    make_root
    local b
    for b in "${binds[@]}"; do
        case "$PWD/" in "$b"/*) start="$PWD" ;; esac
    done
    enter_root "$PREFIX" "${binds[@]}"
    local rc=0
    chroot "$ROOT" /usr/bin/env -i PATH="$ROOT_PATH" HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
        VARAZOZ_WINDOWS_QT="$PREFIX" sh -c 'cd "$1" && shift && exec "$@"' sh "$start" "$@" || rc=$?
    return "$rc"
}

[ "$(id -u)" = 0 ] || { echo "toolchain.sh: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
lock_cache
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
ensure_host_packages debootstrap
case "${1:-build}" in
    build) cmd_build ;;
    fetch) fetch; say "root: $ROOT; sources: $SOURCES" ;;
    run) shift; cmd_run "$@" ;;
    keys) echo "Qt layer $QT_KEY$([ -f "$PREFIX/.qt-complete" ] && echo ' (made)'), add-ons $ADDONS_KEY$([ -f "$ADDONS_DONE" ] && echo ' (made)'): $PREFIX" ;;
    *) echo "usage: $0 [build|fetch|keys|run [--bind DIR]... [--] CMD...]" >&2; exit 2 ;;
esac
