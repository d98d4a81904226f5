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
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 zip)
if [[ $mode == test ]]; then
    packages+=(wine64 socat xvfb xauth fonts-dejavu-core)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    log "installing missing Debian packages: ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then
        echo "Not root: run as root, or install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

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
    log "building Qt $qt_deb_version for Windows into $qt_prefix (once; about 5 minutes on" \
        "8 cores, 20 on 2)"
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
