#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing, and says so.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config
          qt6-base-dev qt6-serialport-dev libgl-dev fonts-dejavu-core
          socat ser2net xvfb xauth x11-utils qt6-translations-l10n python3-pytest python3-junitparser
          python3-venv python3-setuptools python3-wheel
          clang clang-format libclang-rt-14-dev libbenchmark-dev tshark)

# More for one task, named by its script: scripts/deps.sh PACKAGE...; or only the task's own, for a
# script that needs none of the rest: scripts/deps.sh --only PACKAGE...
if [[ ${1:-} == --only ]]; then
    packages=("${@:2}")
else
    packages+=("$@")
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing missing Debian packages: ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then
        echo "Not root: run as root, or install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
