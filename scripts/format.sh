#!/usr/bin/env bash
# Formats the C++ sources with clang-format; --check only reports files that differ.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t files < <(cd "$root" && git ls-files --cached --others --exclude-standard \
  'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' | \
  while read -r f; do [ -f "$f" ] && echo "$f"; done)
[ ${#files[@]} -eq 0 ] && exit 0
cd "$root"
if [ "${1:-}" = --check ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
