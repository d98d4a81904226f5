#!/bin/sh
# Installs the package into a virtual environment as a user does, without the network, for the
# tests that run from it:  venv.sh PYTHON SOURCE VENV
#   PYTHON -m venv --system-site-packages VENV    (Debian's pytest, setuptools and wheel seen)
#   VENV/bin/pip install --no-build-isolation --no-index SOURCE
# SOURCE is copied next to VENV first: pip builds in the folder it is given, and the source tree
# stays clean. Exit status 77 (skipped) without pytest, the venv module, setuptools or wheel.
set -eu
python=$1 source=$2 venv=$3
"$python" -c 'import pytest, venv, ensurepip, setuptools, wheel' 2>/dev/null || {
    echo "pytest, python3-venv, setuptools or wheel is missing (scripts/deps.sh installs them):" \
         "skipped"
    exit 77
}
rm -rf "$venv.src"
cp -r "$source" "$venv.src"
rm -rf "$venv.src/build" "$venv.src"/*.egg-info
[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-build-isolation --no-index --force-reinstall --no-deps \
    "$venv.src"
# The plugin is found as pytest finds it: by its entry point.
"$venv/bin/python" -c '
import importlib.metadata as m
assert [e.value for e in m.entry_points(group="pytest11") if e.name == "fuelbench"] == \
    ["fuelbench.pytest_plugin"], "no pytest11 entry point fuelbench"
'
