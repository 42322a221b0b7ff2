#!/usr/bin/env bash
# Every hook is in the README's table of hooks: a setter in the platform's
# or the rig's headers that takes an interface (a pointer to a class), a
# function pointer or a std::function is a call that control passes through
# without a reader seeing who made it, so the README names who sets it and
# why it cannot be a direct call (or that it is for the tests alone).
#
# usage: hooks_listed.sh SRC_DIR README
set -euo pipefail
src=${1:?usage: hooks_listed.sh SRC_DIR README}
readme=${2:?usage: hooks_listed.sh SRC_DIR README}

# The part of the source section that lists the hooks: from its table to the
# list of the folders.
listed=$(awk '/^The hooks that remain/ { on = 1 } on && /^- `src\/main.cpp`/ { exit } on' "$readme")
[[ -n $listed ]] || { echo "FAIL: $readme has no table of hooks" >&2; exit 1; }

setters=$(cat "$src"/platform/*.h "$src"/rig/*.h |
  grep -oE '\b[a-z_]*set_[a-z_]*\((std::function|[A-Z][A-Za-z:]*\*|void \(\*)' |
  sed 's/(.*//' | sort -u)
[[ -n $setters ]] || { echo "FAIL: no hook setters found under $src (has the code moved?)" >&2; exit 1; }

missing=0
for setter in $setters; do
  if ! grep -qF "\`$setter\`" <<<"$listed"; then
    echo "FAIL: $setter sets a hook that the README's table of hooks does not name" >&2
    missing=$((missing + 1))
  fi
done
((missing == 0)) || exit 1
echo "ok: $(wc -w <<<"$setters") hook setters, each in the README's table"
