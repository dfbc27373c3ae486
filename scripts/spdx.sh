#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Adds the SPDX licence line to every source file of ours that lacks one: at the top, or right
# after a "#!" line. Files that already carry an SPDX line in their first lines are left as they
# are, so running it again changes nothing. --check only lists the files that lack it (exit 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
cd "$root"

# Tracked and new (not ignored) files matching the patterns, that exist in the tree.
list() {
  git ls-files --cached --others --exclude-standard -- "$@" |
    while read -r f; do [ -f "$f" ] && echo "$f"; done
}

# comment_for FILE: the comment leader that FILE's language uses.
comment_for() {
  case "$1" in
    *.h | *.cpp | *.js | *.mjs | *.ts) echo '//' ;;
    *) echo '#' ;;
  esac
}

mapfile -t files < <({
  list 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' \
    'fuzz/*.h' 'fuzz/*.cpp'
  list 'scripts/*.sh' '.ci/*.sh' '.ci/run' 'bench/*.sh' 'fuzz/*.sh' 'tests/*.sh'
  list 'clients/*.js' 'clients/*.mjs' 'clients/*.ts' 'tests/browser/*.js' 'tests/browser/*.mjs' \
    'tests/browser/*.ts' 'examples/*.js' 'examples/*.mjs' 'examples/*.ts'
  list '*CMakeLists.txt' '*.cmake' '*.py'
} | grep -v -e '/node_modules/' -e '^node_modules/' | sort -u)

missing=0
for f in "${files[@]}"; do
  # An SPDX line within the first three lines (after a shebang) counts as present.
  head -n 3 "$f" | grep -q 'SPDX-License-Identifier:' && continue
  if [ "$check" -eq 1 ]; then
    echo "$f"
    missing=1
    continue
  fi
  line="$(comment_for "$f") SPDX-License-Identifier: Apache-2.0"
  tmp=$(mktemp)
  if head -c 2 "$f" | grep -q '^#!'; then
    { head -n 1 "$f"; echo "$line"; tail -n +2 "$f"; } >"$tmp"
  else
    { echo "$line"; cat "$f"; } >"$tmp"
  fi
  # Rewrites in place, so the file keeps its mode (executable scripts stay executable).
  cat "$tmp" >"$f"
  rm -f "$tmp"
  echo "spdx: added to $f"
done
if [ "$check" -eq 1 ] && [ "$missing" -eq 1 ]; then
  echo "spdx: the files above lack an SPDX-License-Identifier line (run scripts/spdx.sh)" >&2
  exit 1
fi
exit 0
