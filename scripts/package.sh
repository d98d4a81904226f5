#!/usr/bin/env bash
# Builds the Debian package dist/fuelbench_<version>_amd64.deb from the release build.
#
#   scripts/package.sh          build the package
#   scripts/package.sh --test   build it, then check it: unpack it into a temporary root, look for
#                               every file it must hold, validate the menu entries and the
#                               metadata, start the programs from it, and run lintian
set -euo pipefail
cd "$(dirname "$0")/.."
test=false
case ${1:-} in
--test) test=true ;;
"") ;;
*) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac
scripts/deps.sh dpkg-dev desktop-file-utils appstream lintian

build=build/default
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
rm -f "$build"/fuelbench_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
mkdir -p dist
deb=$(ls "$build"/fuelbench_*_amd64.deb)
cp "$deb" dist/
deb=dist/$(basename "$deb")
echo "Package: $deb"
$test || exit 0

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
failed=0
for f in usr/bin/EmulTorvel usr/bin/EmulBirven usr/bin/EmulMonitor usr/bin/fuelbench \
         usr/bin/fuelbench-check usr/share/man/man1/fuelbench-check.1.gz \
         usr/share/applications/org.fuelbench.EmulTorvel.desktop \
         usr/share/applications/org.fuelbench.EmulBirven.desktop \
         usr/share/applications/org.fuelbench.EmulMonitor.desktop \
         usr/share/metainfo/org.fuelbench.EmulTorvel.metainfo.xml \
         usr/share/metainfo/org.fuelbench.EmulBirven.metainfo.xml \
         usr/share/metainfo/org.fuelbench.EmulMonitor.metainfo.xml \
         usr/share/man/man1/EmulTorvel.1.gz usr/share/man/man1/EmulBirven.1.gz \
         usr/share/man/man1/EmulMonitor.1.gz \
         usr/share/man/man1/fuelbench.1.gz usr/share/fuelbench/wireshark/fuelbench.lua \
         usr/lib/python3/dist-packages/fuelbench/__init__.py \
         usr/lib/python3/dist-packages/fuelbench/pytest_plugin.py \
         usr/lib/python3/dist-packages/fuelbench/py.typed \
         usr/lib/x86_64-linux-gnu/wireshark/plugins/fuelbench.lua \
         usr/share/doc/fuelbench/copyright usr/share/doc/fuelbench/changelog.gz; do
    [[ -f $root/$f ]] || { echo "missing from the package: /$f"; failed=1; }
done
for size in 16 24 32 48 64 128 256; do
    for app in EmulTorvel EmulBirven EmulMonitor; do
        f=usr/share/icons/hicolor/${size}x${size}/apps/org.fuelbench.$app.png
        [[ -s $root/$f ]] || { echo "missing from the package: /$f"; failed=1; }
    done
done
desktop-file-validate "$root"/usr/share/applications/*.desktop || failed=1
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.xml >/dev/null || failed=1
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libqt6widgets6* && $depends == *libqt6serialport6* ]] ||
    { echo "Depends lacks Qt: $depends"; failed=1; }
[[ $(dpkg-deb -f "$deb" Recommends) == *socat* ]] || { echo "socat is not recommended"; failed=1; }
version=$(dpkg-deb -f "$deb" Version)
for app in EmulTorvel EmulBirven EmulMonitor; do
    got=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$app" --version 2>/dev/null)
    [[ $got == "$app $version" ]] || { echo "$app --version: '$got', not '$app $version'"; failed=1; }
done
# The bench command from the package: its usage, under the name it is installed as.
[[ $("$root/usr/bin/fuelbench" --help | head -n1) == "Usage: fuelbench "* ]] ||
    { echo "fuelbench --help does not answer"; failed=1; }
# The Python package from the package, as Debian's python3 imports it, and its pytest plugin as
# pytest finds it: through the entry point of the .dist-info beside it.
PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    'import fuelbench, sys; sys.exit(not fuelbench.__file__.startswith(sys.argv[1]))' "$root" ||
    { echo "python3 cannot import fuelbench from the package"; failed=1; }
PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import importlib.metadata as m, sys
found = [e for e in m.entry_points(group="pytest11") if e.name == "fuelbench"]
sys.exit(not found or not found[0].load().__file__.startswith(sys.argv[1]))' "$root" ||
    { echo "the package has no pytest11 entry point fuelbench of its own"; failed=1; }
help=$(cd "$root" && PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -m pytest \
    -p no:cacheprovider --help 2>/dev/null || true)
[[ $help == *--fuelbench-port* ]] ||
    { echo "pytest does not load the fuelbench plugin from the package"; failed=1; }
# The dissector where Wireshark looks for global Lua plugins: as this system's tshark names the
# folder, it decodes a capture with no option (a frame of the protocol, written by hand).
if command -v tshark >/dev/null; then
    plugins=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
    [[ -f $root$plugins/fuelbench.lua ]] ||
        { echo "the dissector is not in Wireshark's global Lua plugins ($plugins)"; failed=1; }
    capture=$root/check.pcapng
    # Section header, interface (link type 147, microseconds), one packet "02 30 31 53 52".
    printf '%b' \
        '\x0a\x0d\x0d\x0a\x1c\x00\x00\x00\x4d\x3c\x2b\x1a\x01\x00\x00\x00' \
        '\xff\xff\xff\xff\xff\xff\xff\xff\x1c\x00\x00\x00\x01\x00\x00\x00' \
        '\x14\x00\x00\x00\x93\x00\x00\x00\x00\x00\x00\x00\x14\x00\x00\x00' \
        '\x06\x00\x00\x00\x28\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
        '\x00\x00\x00\x00\x05\x00\x00\x00\x05\x00\x00\x00\x02\x30\x31\x53' \
        '\x52\x00\x00\x00\x28\x00\x00\x00' >"$capture"
    decoded=$(tshark -X lua_script:"$root$plugins/fuelbench.lua" -r "$capture" \
        -T fields -e dispenser.letter 2>/dev/null || true)
    [[ $decoded == S ]] || { echo "the packaged dissector does not decode a frame: '$decoded'"; failed=1; }
fi
errors=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep '^E:' || true)
if [[ -n $errors ]]; then
    echo "lintian errors:"; echo "$errors"; failed=1
fi
warnings=$(lintian "$deb" 2>&1 | grep -c '^W:' || true)
if ((failed)); then
    echo "Package check: FAILED"
    exit 1
fi
echo "Package check: $deb holds every file, validates, starts; lintian: 0 errors, $warnings warnings"
