#!/usr/bin/env bash
# tools/windows/bundle.sh QT_PREFIX INSTALL_TREE: adds to a Windows install tree (cmake --install of the
# client) the part of Qt the client loads, as packaging/windows/qt-bundle.txt lists it: the libraries beside
# varazoz.exe, plug-ins, QML modules and translations in the folders that the qt.conf written here names.
# Used by ./dev windows-build and by the Windows workflow.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 QT_PREFIX INSTALL_TREE" >&2; exit 2; }
qt=$1 tree=$2
list="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/packaging/windows/qt-bundle.txt"
[ -f "$tree/varazoz.exe" ] || { echo "bundle.sh: no varazoz.exe in $tree" >&2; exit 1; }
# The mingw-w64 run time sits in Qt's bin/ here; another Qt (MSVC, or a MinGW Qt with its compiler
# elsewhere) may not have it: MINGW_BIN names where it is, and an MSVC build needs none of it.
while read -r f; do
    case "$f" in ''|'#'*) continue ;; esac
    src="$qt/$f"
    if [ ! -f "$src" ] && [ -n "${MINGW_BIN:-}" ] && [ -f "$MINGW_BIN/${f##*/}" ]; then src="$MINGW_BIN/${f##*/}"; fi
    if [ ! -f "$src" ]; then
        case "$f" in
            bin/lib*.dll) echo "bundle.sh: no ${f##*/} (not a MinGW build?); left out" >&2; continue ;;
            *) echo "bundle.sh: $list names $f, which $qt does not have" >&2; exit 1 ;;
        esac
    fi
    case "$f" in bin/*) dest="$tree/${f##*/}" ;; *) dest="$tree/$f" ;; esac
    mkdir -p "$(dirname "$dest")"
    cp "$src" "$dest"
done <"$list"
# Every QML module the client's QML imports, and what those modules need in turn (their qmldir's import and
# depends lines; not the optional ones, such as the styles the client does not use), is in the tree: a module
# left out shows only when the screen that imports it opens.
qml_sources="$(dirname "$list")/../../src/app/qml"
seen="" missing=0
need_module() { # MODULE
    local dir="qml/${1//.//}" dep
    case " $seen " in *" $1 "*) return 0 ;; esac
    seen="$seen $1"
    [ -f "$qt/$dir/qmldir" ] || return 0 # not one of Qt's modules (App is the client's own, linked in)
    # A module without a plug-in whose files Qt's own libraries carry (QML: the language's built-ins).
    if ! grep -qE '^(optional )?plugin ' "$qt/$dir/qmldir" && grep -q '^prefer :/' "$qt/$dir/qmldir"; then
        return 0
    fi
    [ -f "$tree/$dir/qmldir" ] || { echo "bundle.sh: the client's QML needs $1, which $list leaves out" >&2; missing=1; }
    for dep in $(sed -nE 's/^(default )?(import|depends)[[:space:]]+([A-Za-z0-9_.]+).*/\3/p' "$qt/$dir/qmldir"); do
        need_module "$dep"
    done
}
for module in $(find "$qml_sources" -name '*.qml' -exec sed -nE 's/^import[[:space:]]+([A-Za-z0-9_.]+).*/\1/p' {} + | sort -u); do
    need_module "$module"
done
[ "$missing" = 0 ] || exit 1
printf '[Paths]\nPrefix = .\nPlugins = plugins\nQmlImports = qml\nTranslations = translations\n' >"$tree/qt.conf"
# Without their symbols the libraries and the client take less than half the room (126 MB, stripped 54 MB).
strip="${STRIP:-x86_64-w64-mingw32-strip}"
if command -v "$strip" >/dev/null; then
    find "$tree" -type f \( -name '*.dll' -o -name '*.exe' \) -exec "$strip" --strip-unneeded {} +
fi
echo "bundle.sh: $(find "$tree" -type f | wc -l) files in $tree"
