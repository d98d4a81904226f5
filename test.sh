#!/usr/bin/env bash
# Builds and runs every test: the format check, the release build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/check-format.sh

jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset debug-asan >/dev/null
cmake --build --preset debug-asan -j "$jobs"
ctest --preset debug-asan -j "$jobs"

# The Debian package: built, unpacked and checked (files, menu entries, metadata, lintian).
scripts/package.sh --test

if [[ -x fuzz/run.sh ]]; then
    fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi

# The Windows build: Qt for Windows (built once into a cache outside the clone), both programs
# cross-built and zipped, the Windows test suites and the zip's programs on the wire, under Wine.
scripts/windows.sh --test
