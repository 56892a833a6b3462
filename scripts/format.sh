#!/usr/bin/env bash
# Checks every C++ source in the repository against .clang-format (clang-format 14,
# so that the verdict does not move with the machine); --fix rewrites them instead.
# Usage: scripts/format.sh [--fix]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
tool="${CLANG_FORMAT:-clang-format-14}"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if [ "${1:-}" = "--fix" ]; then
    "$tool" -i "${files[@]}"
    exit 0
fi
if ! "$tool" --dry-run --Werror "${files[@]}"; then
    echo "Style: the files above deviate from .clang-format; scripts/format.sh --fix rewrites them." >&2
    exit 1
fi
echo "Style: ${#files[@]} sources follow .clang-format."
