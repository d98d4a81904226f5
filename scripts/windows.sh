#!/usr/bin/env bash
# Windows build of both programs, cross-built on Debian with mingw-w64 against Qt for Windows,
# and shipped as one zip:
#
#   scripts/windows.sh           Qt for Windows (once, into the cache), both programs, the zip and
#                                the installer
#   scripts/windows.sh --test    the same, then the Windows test suites, the cross-platform runs
#                                and the installer's own run under Wine
#   scripts/windows.sh --qt      Qt for Windows into the cache only
#
# FUELBENCH_JOBS sets how many compilers and test programs run at once (default: every core).
#
# Qt for Windows is built from Debian's own qt6-base source package (a deb-src entry is added when
# apt has none) into a folder outside the clone, keyed by the Qt version and the build flags:
# ${FUELBENCH_CACHE:-/var/cache/fuelbench}/qt-<version>-mingw64-<hash>. What is shipped lands in
# dist/, named with the version the programs' --version and the Debian package carry:
#   fuelbench-<version>-windows-x64.zip        one folder with the programs and every DLL they import
#   fuelbench-<version>-windows-x64-setup.exe  the same folder as an installer (NSIS, 64-bit)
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
jobs=${FUELBENCH_JOBS:-$(nproc)}
now() { date +%s; }
started=$(now)

# ---- Debian packages ------------------------------------------------------------------------
# The Linux build draws the icons the installer's shortcuts show (its default preset has the
# benchmarks, hence libbenchmark-dev); python3 packs them as .ico.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
          libgl-dev libbenchmark-dev dpkg-dev xz-utils g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-x86-64 zip qt6-translations-l10n nsis python3)
if [[ $mode == test ]]; then
    # icoutils: the programs' resources read back (wrestool, icotool).
    packages+=(wine64 socat ser2net unzip xvfb xauth fonts-dejavu-core icoutils)
fi
scripts/deps.sh --only "${packages[@]}"

# ---- Qt for Windows, in the cache -----------------------------------------------------------
qt_deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)   # e.g. 6.4.2+dfsg-10
qt_version=${qt_deb_version%%+*}
qt_version=${qt_version%%-*}
toolchain=$root/scripts/windows/mingw64.cmake

# Only what the programs and their tests use: Core, Gui, Widgets, Network (the control socket's
# named pipe and lines served over TCP; no TLS, no HTTP) and Test, the windows and offscreen
# platform plugins and the Windows style. The bundled third-party libraries keep the
# DLL set self-contained. Debian's repacked source lacks the tablet headers, hence no
# tabletevent; nothing here draws with OpenGL.
qt_configure_flags=(
    -release -optimize-size -strip
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -qt-host-path /usr
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-feature-tabletevent
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre
    -no-sql-sqlite -no-feature-sql -no-feature-xml -no-feature-printsupport
    -no-openssl -no-feature-ssl -no-feature-http
    -no-feature-concurrent -no-feature-testlib_selfcover
)
qt_cmake_flags=(-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
compiler_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
qt_key=$(printf '%s\n' "$qt_deb_version" "$compiler_version" "${qt_configure_flags[@]}" \
             "${qt_cmake_flags[@]}" | cat - "$toolchain" | sha256sum | cut -c1-12)
cache=${FUELBENCH_CACHE:-/var/cache/fuelbench}
qt_prefix=$cache/qt-$qt_version-mingw64-$qt_key

build_qt() {
    # A finished Qt is only read: runs at once use it without waiting for each other.
    [[ -f $qt_prefix/.complete ]] && return
    mkdir -p "$cache"
    exec 9>"$cache/qt-$qt_version-mingw64-$qt_key.lock"
    flock 9                  # two runs at once: the second waits for the first's build
    [[ -f $qt_prefix/.complete ]] && { exec 9>&-; return; }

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
    (cd "$work/build" && cmake --build . --parallel "$jobs" >"$work/build.log" 2>&1) \
        || { tail -n 40 "$work/build.log" >&2; echo "Qt build failed: $work/build.log" >&2; exit 1; }
    (cd "$work/build" && cmake --install . >"$work/install.log" 2>&1) \
        || { tail -n 40 "$work/install.log" >&2; exit 1; }
    touch "$qt_prefix/.complete"
    exec 9>&-
    rm -rf "$work"
    log "Qt for Windows built in $(( $(now) - t0 )) s with $jobs jobs;" \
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
# A build folder configured against another Qt (its flags changed, so its cache key did) keeps that
# Qt's paths in its cache: it starts again.
if [[ -f $build/CMakeCache.txt ]] && ! grep -q "^Qt6_DIR:PATH=$qt_prefix/" "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
mkdir -p "$build"
# The programs shipped: each .exe with every DLL it imports (followed below), its icon as .ico
# and, in the installer, a Start-menu shortcut described by its .desktop file's comment.
programs=(EmulTorvel EmulBirven EmulMonitor)

# The icons: the window icons as the Linux build draws them for the desktops, packed as .ico; each
# program carries its own as a resource (FUELBENCH_ICON_DIR), and the shortcuts name them.
t0=$(now)
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$jobs" --target icons >/dev/null
icons=$root/build/default/packaging/icons
icon_dir=$root/build/windows-icons
mkdir -p "$icon_dir"
for program in "${programs[@]}"; do
    pngs=()
    for size in 16 24 32 48 64 128 256; do
        pngs+=("$icons/${size}x$size/apps/org.fuelbench.$program.png")
    done
    python3 "$root/scripts/windows/pngs2ico.py" "$icon_dir/$program.ico.new" "${pngs[@]}"
    # Rewritten only when the drawing changed, so that the resource is not rebuilt for nothing.
    if cmp -s "$icon_dir/$program.ico.new" "$icon_dir/$program.ico"; then
        rm "$icon_dir/$program.ico.new"
    else
        mv "$icon_dir/$program.ico.new" "$icon_dir/$program.ico"
    fi
done
log "icons drawn in $(( $(now) - t0 )) s"

t0=$(now)
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFUELBENCH_ICON_DIR="$icon_dir" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows/wine-run.sh;$qt_prefix" \
    >"$root/build/windows-configure.log" 2>&1 \
    || { tail -n 40 "$root/build/windows-configure.log" >&2; exit 1; }
{ grep -F "Windows build: not built" "$root/build/windows-configure.log" || true; } | sed 's/^-- /windows.sh: /'
targets=("${programs[@]}")
[[ $mode == test ]] && targets=(all)
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
log "cross-built ${targets[*]} in $(( $(now) - t0 )) s"

# ---- What is shipped ------------------------------------------------------------------------
# Everything shipped is put together in one staging folder; the zip holds that folder and the
# installer installs its whole content, so a file added here reaches both.
# The programs are listed with the build above.
# Further files, as SOURCE=DESTINATION with the destination inside the folder.
extra_files=(
    "/usr/share/qt6/translations/qtbase_ru.qm=translations/qtbase_ru.qm"
    # The Wireshark dissector of a capture (--capture): the README.txt says where it goes.
    "$root/packaging/wireshark/fuelbench.lua=fuelbench.lua"
)

version=$(sed -n 's/^-- FuelBench version //p' "$root/build/windows-configure.log")
file_version=$(sed -n 's/^-- FuelBench file version //p' "$root/build/windows-configure.log")
[[ -n $version && -n $file_version ]] || { echo "no version in the Windows build's configure log" >&2; exit 1; }
name=fuelbench-$version-windows-x64
stage=$root/build/dist-stage
rm -rf "$stage"
mkdir -p "$stage/$name/platforms" "$stage/$name/styles"
for program in "${programs[@]}"; do
    found=$(find "$build" -name "$program.exe" -not -path '*/CMakeFiles/*' -print -quit)
    [[ -n $found ]] || { echo "$program.exe was not built" >&2; exit 1; }
    cp "$found" "$stage/$name/"
done
for entry in "${extra_files[@]}"; do
    mkdir -p "$(dirname "$stage/$name/${entry#*=}")"
    cp "${entry%%=*}" "$stage/$name/${entry#*=}"
done
# The Python package (the client of the control socket and its pytest plugin) beside the programs.
cp -r "$root/python" "$stage/$name/python"
find "$stage/$name/python" \( -name __pycache__ -o -name '*.egg-info' \) -prune -exec rm -rf {} +
# Qt loads the platform and style plugins at run time, so no import names them: they are added
# by hand, and their own imports followed like the programs'. qoffscreen.dll is what --headless
# runs on. Qt's own texts in Russian (above) are looked for in translations/ beside the programs.
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$qt_prefix/plugins/platforms/qoffscreen.dll" \
    "$stage/$name/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/$name/styles/"

# Every DLL imported, from Qt for Windows and the mingw-w64 runtime; Windows' own are left out.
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
declare -A seen=()
mapfile -t queue < <(find "$stage/$name" -iname '*.exe' -o -iname '*.dll')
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
find "$stage/$name" \( -iname '*.exe' -o -iname '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# The icons, drawn before the build (each program carries its own): copied beside the programs.
for program in "${programs[@]}"; do
    cp "$icon_dir/$program.ico" "$stage/$name/"
done

cat >"$stage/$name/README.txt" <<TXT
Fuel dispenser test bench for Windows (x64), version $version

EmulTorvel.exe   the fuel dispenser emulator
EmulBirven.exe   the console emulator that polls it
EmulMonitor.exe  the line monitor: listens to a line (one port, or two with --port2) and
                 never writes to it
python\          the Python package fuelbench, the client of the control socket
                 (--control-socket NAME, the named pipe \\\\.\\pipe\\NAME) and its pytest
                 plugin: py -m pip install .\\python (see the README)
fuelbench.lua    the Wireshark dissector of a capture (--capture FILE, or the File menu):
                 copy it into %APPDATA%\Wireshark\plugins (or Wireshark's own plugins folder)
                 and captures open decoded.

Start any of them by double-click; choose the COM port in the window and open it. They take
--port COMn, --control, --control-socket and --headless on the command line
(EmulTorvel.exe --help prints them in the console it was typed in).

Settings: the programs keep what they remember (the port each opened last) in the
registry of the user who runs them, under HKEY_CURRENT_USER\Software\FuelBench; nothing else is
written outside this folder. The installer's uninstaller offers to remove them; from the zip,
remove them with: reg delete HKCU\Software\FuelBench /f
TXT
# Notepad before Windows 10 shows a file with bare LF line ends as one line.
sed -i 's/$/\r/' "$stage/$name/README.txt"
# Only this version's files stay: the newest is the one to ship.
mkdir -p "$root/dist"
rm -f "$root"/dist/fuelbench-*-windows-x64.zip "$root"/dist/fuelbench-*-windows-x64-setup.exe
(cd "$stage" && zip -qr -9 "$root/dist/$name.zip" "$name")
log "dist/$name.zip: $(du -k "$root/dist/$name.zip" | cut -f1) KiB;" \
    "$(find "$stage/$name" -name '*.dll' | wc -l) DLLs bundled; taken from Windows itself:" \
    "$(printf '%s\n' "${system_dlls[@]}" | sort -fu | tr '\n' ' ')"

# ---- The installer --------------------------------------------------------------------------
# scripts/windows/installer.nsi installs the staging folder whole; what depends on its content is
# written here into an include file: a shortcut for each program, its description in English
# and Russian (the .desktop file's Comment), and the list of files the uninstaller removes.
nsis_quote() { local s=${1//\$/\$\$}; s=${s//\"/\$\\\"}; printf '"%s"' "$s"; }
desktop_comment() {   # PROGRAM KEY: the value from packaging/org.fuelbench.PROGRAM.desktop
    sed -n "s/^$2=//p" "$root/packaging/org.fuelbench.$1.desktop" 2>/dev/null | head -n1
}
generated=$stage/installer-content.nsh
{
    echo "; Made by scripts/windows.sh from $name: do not edit."
    echo '!macro FuelBenchShortcuts'
    for program in "${programs[@]}"; do
        icon='$INSTDIR\'$program.exe
        [[ -f $stage/$name/$program.ico ]] && icon='$INSTDIR\'$program.ico
        echo "    CreateShortCut \"\$SMPROGRAMS\\\${PRODUCT}\\$program.lnk\" \"\$INSTDIR\\$program.exe\"" \
             "\"\" \"$icon\" 0 SW_SHOWNORMAL \"\" \"\$(Describe$program)\""
    done
    echo '!macroend'
    echo '!macro FuelBenchDesktopShortcuts'
    for program in "${programs[@]}"; do
        echo "    CreateShortCut \"\$DESKTOP\\$program.lnk\" \"\$INSTDIR\\$program.exe\"" \
             "\"\" \"\$INSTDIR\\$program.ico\" 0 SW_SHOWNORMAL \"\" \"\$(Describe$program)\""
    done
    echo '!macroend'
    echo '!macro FuelBenchRemoveDesktopShortcuts'
    for program in "${programs[@]}"; do
        echo "    Delete \"\$DESKTOP\\$program.lnk\""
    done
    echo '!macroend'
    echo '!macro FuelBenchRemoveShortcuts'
    for program in "${programs[@]}"; do
        echo "    Delete \"\$SMPROGRAMS\\\${PRODUCT}\\$program.lnk\""
    done
    echo '!macroend'
    for program in "${programs[@]}"; do
        english=$(desktop_comment "$program" Comment)
        russian=$(desktop_comment "$program" 'Comment\[ru\]')
        echo "LangString Describe$program \${LANG_ENGLISH} $(nsis_quote "${english:-$program}")"
        echo "LangString Describe$program \${LANG_RUSSIAN} $(nsis_quote "${russian:-${english:-$program}}")"
    done
    echo '!macro FuelBenchRemoveFiles'
    (cd "$stage/$name" && find . -type f | sort) | while read -r file; do
        file=${file#./}
        echo "    Delete \"\$INSTDIR\\${file//\//\\}\""
    done
    (cd "$stage/$name" && find . -mindepth 1 -depth -type d) | while read -r dir; do
        dir=${dir#./}
        echo "    RMDir \"\$INSTDIR\\${dir//\//\\}\""
    done
    echo '!macroend'
    # What "Apps & features" shows: the first program's icon, the installed size.
    display_icon=${programs[0]}.exe
    [[ -f $stage/$name/${programs[0]}.ico ]] && display_icon=${programs[0]}.ico
    echo "!define DISPLAY_ICON \"$display_icon\""
    echo "!define SIZE_KB $(du -sk "$stage/$name" | cut -f1)"
} >"$generated"
setup=$root/dist/$name-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DNUMVERSION="$file_version" \
    -DSTAGE="$stage/$name" -DGENERATED="$generated" -DOUTFILE="$setup" \
    -DICON="$stage/$name/${programs[0]}.ico" -DWIZARD="$root/build/default/packaging/wizard" \
    "$root/scripts/windows/installer.nsi"
log "dist/$(basename "$setup"): $(du -k "$setup" | cut -f1) KiB"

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
    exec ctest --test-dir "$1" --output-on-failure --timeout 300 -j "$2"' _ "$build" "$jobs"
log "Windows test suites under Wine: $(( $(now) - t0 )) s"

# 2. The shipped zip, unpacked into a clean folder: the Windows programs against the Linux ones
# and against each other, on socat cables mapped to COM ports. And the installer, silently in and
# out of fresh prefixes, its programs on a cable too. Each test makes its own prefixes.
t0=$(now)
unpacked=$root/build/dist-unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
unzip -q "$root/dist/$name.zip" -d "$unpacked"
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$jobs" --target EmulTorvel EmulBirven EmulMonitor
cmake -S "$root/tests/wine" -B "$root/build/wine-cross" -G Ninja \
    -DLINUX_BIN_DIR="$root/build/default" -DWINDOWS_DIST_DIR="$unpacked/$name" \
    -DWINDOWS_SETUP="$setup" >/dev/null
cmake --build "$root/build/wine-cross" --parallel "$jobs"
ctest --test-dir "$root/build/wine-cross" --output-on-failure
log "cross-platform runs and the installer under Wine: $(( $(now) - t0 )) s"
log "done in $(( $(now) - started )) s"
