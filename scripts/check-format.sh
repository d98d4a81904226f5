#!/usr/bin/env bash
# Fails when a C++ file of the tree does not match .clang-format; prints how to fix it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "Unformatted code: run  clang-format -i \$(git ls-files '*.cpp' '*.h')" >&2
    exit 1
fi
echo "Formatting: ${#files[@]} files match .clang-format"
