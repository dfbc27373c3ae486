#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Formats the C++ sources with clang-format; --check only reports files that differ, and files
# that lack their SPDX licence line (scripts/spdx.sh adds them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t files < <(cd "$root" && git ls-files --cached --others --exclude-standard \
  'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' | \
  while read -r f; do [ -f "$f" ] && echo "$f"; done)
cd "$root"
if [ "${1:-}" = --check ]; then
  # Both checks run, so one report lists every problem.
  status=0
  if [ ${#files[@]} -gt 0 ]; then clang-format --dry-run --Werror "${files[@]}" || status=1; fi
  scripts/spdx.sh --check || status=1
  exit "$status"
fi
[ ${#files[@]} -eq 0 ] && exit 0
clang-format -i "${files[@]}"
