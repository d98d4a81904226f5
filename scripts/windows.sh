#!/usr/bin/env bash
# Windows build of both programs, cross-built on Debian with mingw-w64 against Qt for Windows,
# and shipped as one zip:
#
#   scripts/windows.sh           Qt for Windows (once, into the cache), both programs, the zip
#   scripts/windows.sh --test    the same, then the Windows test suites and the cross-platform
#                                runs under Wine
#   scripts/windows.sh --qt      Qt for Windows into the cache only
#
# Qt for Windows is built from Debian's own qt6-base source package (a deb-src entry is added when
# apt has none) into a folder outside the clone, keyed by the Qt version and the build flags:
# ${FUELBENCH_CACHE:-/var/cache/fuelbench}/qt-<version>-mingw64-<hash>. The zip lands in
# dist/fuelbench-windows-x64.zip: one folder with both programs and every DLL they import.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=build
case ${1:-} in
    "") ;;
    --test) mode=test ;;
    --qt) mode=qt ;;
    *) echo "usage: $0 [--test | --qt]" >&2; exit 2 ;;
esac

log() { echo "windows.sh: $*"; }
now() { date +%s; }
started=$(now)

# ---- Debian packages ------------------------------------------------------------------------
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 zip qt6-translations-l10n)
if [[ $mode == test ]]; then
    packages+=(wine64 socat unzip xvfb xauth fonts-dejavu-core)
fi
scripts/deps.sh --only "${packages[@]}"

# ---- Qt for Windows, in the cache -----------------------------------------------------------
qt_deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)   # e.g. 6.4.2+dfsg-10
qt_version=${qt_deb_version%%+*}
qt_version=${qt_version%%-*}
toolchain=$root/scripts/windows/mingw64.cmake

# Only what the programs and their tests use: Core, Gui, Widgets and Test, the windows and
# offscreen platform plugins and the Windows style. The bundled third-party libraries keep the
# DLL set self-contained. Debian's repacked source lacks the tablet headers, hence no
# tabletevent; nothing here draws with OpenGL.
qt_configure_flags=(
    -release -optimize-size -strip
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -qt-host-path /usr
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-feature-tabletevent
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre
    -no-sql-sqlite -no-feature-sql -no-feature-network -no-feature-xml -no-feature-printsupport
    -no-feature-concurrent -no-feature-testlib_selfcover
)
qt_cmake_flags=(-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
compiler_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
qt_key=$(printf '%s\n' "$qt_deb_version" "$compiler_version" "${qt_configure_flags[@]}" \
             "${qt_cmake_flags[@]}" | cat - "$toolchain" | sha256sum | cut -c1-12)
cache=${FUELBENCH_CACHE:-/var/cache/fuelbench}
qt_prefix=$cache/qt-$qt_version-mingw64-$qt_key

build_qt() {
    mkdir -p "$cache"
    exec 9>"$cache/qt-$qt_version-mingw64-$qt_key.lock"
    flock 9                  # two runs at once: the second waits for the first's build
    [[ -f $qt_prefix/.complete ]] && return

    local t0 work src
    t0=$(now)
    log "building Qt $qt_deb_version for Windows into $qt_prefix (once; measured here: 16 minutes on" \
        "8 shared cores, 33 on 2)"
    work=$cache/build-$qt_key
    rm -rf "$work" "$qt_prefix"
    mkdir -p "$work"

    if ! apt-get source --print-uris qt6-base >/dev/null 2>&1 \
            || ! apt-get source --print-uris qt6-base 2>/dev/null | grep -q "orig.tar"; then
        log "adding a deb-src entry for Debian's source packages"
        cat >/etc/apt/sources.list.d/fuelbench-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
        apt-get update -qq
    fi
    (cd "$work" && apt-get source -qq "qt6-base=$qt_deb_version" >/dev/null 2>&1) \
        || (cd "$work" && apt-get source -qq "qt6-base=$qt_deb_version")
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
    [[ -n $src ]] || { echo "apt-get source qt6-base left no source folder" >&2; exit 1; }

    # The toolchain goes into the prefix: Qt's own toolchain file refers to it by path, and the
    # prefix must not depend on where this clone lives.
    mkdir -p "$qt_prefix"
    cp "$toolchain" "$qt_prefix/mingw64.cmake"
    mkdir -p "$work/build"
    (cd "$work/build" &&
        "$src/configure" -prefix "$qt_prefix" "${qt_configure_flags[@]}" -- \
            -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/mingw64.cmake" "${qt_cmake_flags[@]}" \
            >"$work/configure.log" 2>&1) \
        || { tail -n 40 "$work/configure.log" >&2; echo "Qt configure failed: $work/configure.log" >&2; exit 1; }
    (cd "$work/build" && cmake --build . --parallel "$(nproc)" >"$work/build.log" 2>&1) \
        || { tail -n 40 "$work/build.log" >&2; echo "Qt build failed: $work/build.log" >&2; exit 1; }
    (cd "$work/build" && cmake --install . >"$work/install.log" 2>&1) \
        || { tail -n 40 "$work/install.log" >&2; exit 1; }
    touch "$qt_prefix/.complete"
    rm -rf "$work"
    log "Qt for Windows built in $(( $(now) - t0 )) s with $(nproc) cores;" \
        "$(du -sh "$qt_prefix" | cut -f1) in $qt_prefix"
}
build_qt
[[ $mode == qt ]] && exit 0

# ---- Both programs, cross-built -------------------------------------------------------------
mingw_runtime_dirs=(
    "/usr/lib/gcc/x86_64-w64-mingw32/$(x86_64-w64-mingw32-g++-posix -dumpversion)"
    /usr/x86_64-w64-mingw32/lib
)
build=$root/build/windows
mkdir -p "$build"
t0=$(now)
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows/wine-run.sh;$qt_prefix" \
    >"$root/build/windows-configure.log" 2>&1 \
    || { tail -n 40 "$root/build/windows-configure.log" >&2; exit 1; }
{ grep -F "Windows build: not built" "$root/build/windows-configure.log" || true; } | sed 's/^-- /windows.sh: /'
targets=(EmulTorvel EmulBirven)
[[ $mode == test ]] && targets=(all)
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
log "cross-built ${targets[*]} in $(( $(now) - t0 )) s"

# ---- The zip: both programs and every DLL they import ---------------------------------------
# Qt loads the platform and style plugins at run time, so no import names them: they are added
# by hand, and their own imports followed like the programs'. Windows' own DLLs are left out.
dll_dirs=("$qt_prefix/bin" "${mingw_runtime_dirs[@]}")
find_dll() {
    local dir hit
    for dir in "${dll_dirs[@]}"; do
        hit=$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        [[ -n $hit ]] && { echo "$hit"; return 0; }
    done
    return 1
}
imports() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

name=fuelbench-windows-x64
stage=$root/build/dist-stage
rm -rf "$stage"
mkdir -p "$stage/$name/platforms" "$stage/$name/styles"
for exe in EmulTorvel.exe EmulBirven.exe; do
    found=$(find "$build" -name "$exe" -not -path '*/CMakeFiles/*' -print -quit)
    [[ -n $found ]] || { echo "$exe was not built" >&2; exit 1; }
    cp "$found" "$stage/$name/"
done
# qoffscreen.dll is what --headless runs on.
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$qt_prefix/plugins/platforms/qoffscreen.dll" \
    "$stage/$name/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/$name/styles/"
# Qt's own texts in Russian, like the windows (the translation files are the same on every
# platform; the programs look for them in translations/ beside themselves).
mkdir -p "$stage/$name/translations"
cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/$name/translations/"
# The Wireshark dissector of a capture (--capture): the README says where it goes.
cp "$root/packaging/wireshark/fuelbench.lua" "$stage/$name/"

declare -A seen=()
queue=("$stage/$name/EmulTorvel.exe" "$stage/$name/EmulBirven.exe"
       "$stage/$name/platforms/qwindows.dll" "$stage/$name/platforms/qoffscreen.dll"
       "$stage/$name/styles/qwindowsvistastyle.dll")
system_dlls=()
while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        key=${dll,,}
        [[ -n ${seen[$key]:-} ]] && continue
        seen[$key]=1
        if path=$(find_dll "$dll"); then
            cp "$path" "$stage/$name/"
            queue+=("$stage/$name/$(basename "$path")")
        else
            system_dlls+=("$dll")   # Windows' own (KERNEL32.dll, USER32.dll, …)
        fi
    done < <(imports "$file")
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage/$name"/*.exe "$stage/$name"/*.dll \
    "$stage/$name"/platforms/*.dll "$stage/$name"/styles/*.dll
cat >"$stage/$name/README.txt" <<TXT
Fuel dispenser test bench for Windows (x64), version $(sed -n 's/^project(FuelBench VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

EmulTorvel.exe  the fuel dispenser emulator
EmulBirven.exe  the console emulator that polls it

Start either by double-click; choose the COM port in the window and open it. Both take
--port COMn, --control and --headless on the command line (EmulTorvel.exe --help).

fuelbench.lua   the Wireshark dissector of a capture (--capture FILE, or File menu): copy it
                into %APPDATA%\Wireshark\plugins (or Wireshark's own plugins folder) and
                captures open decoded.
TXT
mkdir -p "$root/dist"
rm -f "$root/dist/$name.zip"
(cd "$stage" && zip -qr -9 "$root/dist/$name.zip" "$name")
log "dist/$name.zip: $(du -k "$root/dist/$name.zip" | cut -f1) KiB;" \
    "$(find "$stage/$name" -name '*.dll' | wc -l) DLLs bundled; taken from Windows itself:" \
    "$(printf '%s\n' "${system_dlls[@]}" | sort -fu | tr '\n' ' ')"

if [[ $mode != test ]]; then
    log "done in $(( $(now) - started )) s"
    exit 0
fi

# ---- Tests under Wine -----------------------------------------------------------------------
# A private Wine prefix for this run, removed afterwards; Wine's Mono and Gecko are not wanted.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/fuelbench-wine.XXXXXX)
cleanup_wine() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup_wine EXIT
t0=$(now)
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
log "fresh Wine prefix in $(( $(now) - t0 )) s"

# 1. The core and platform suites, cross-built, each run under Wine by CTest. One server for
# all of them, started before: test programs starting at once would otherwise race to start it.
t0=$(now)
mkdir -p "$build/translations"
cp /usr/share/qt6/translations/qtbase_ru.qm "$build/translations/"
# Wine's own background programs (services, devices) start with the first program of a session
# and inherit its standard handles: let a throwaway start them, or CTest would wait on them as
# if they were part of the first test. The session and the suites have a virtual display: Wine
# makes no window at all without one (nor later, when its session began without one), and the
# port watch hears of a port's arrival by a message to a top-level window of its own.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    /usr/lib/wine/wineserver -p
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
    exec ctest --test-dir "$1" --output-on-failure --timeout 300 -j "$(nproc)"' _ "$build"
log "Windows test suites under Wine: $(( $(now) - t0 )) s"

# 2. The shipped zip, unpacked into a clean folder: the Windows programs against the Linux ones
# and against each other, on socat cables mapped to COM ports.
t0=$(now)
unpacked=$root/build/dist-unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
unzip -q "$root/dist/$name.zip" -d "$unpacked"
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)" --target EmulTorvel EmulBirven
cmake -S "$root/tests/wine" -B "$root/build/wine-cross" -G Ninja \
    -DLINUX_BIN_DIR="$root/build/default" -DWINDOWS_DIST_DIR="$unpacked/$name" >/dev/null
cmake --build "$root/build/wine-cross" --parallel "$(nproc)"
ctest --test-dir "$root/build/wine-cross" --output-on-failure
log "cross-platform runs under Wine: $(( $(now) - t0 )) s"
log "done in $(( $(now) - started )) s"
