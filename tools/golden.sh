#!/usr/bin/env bash
# Regenerates the frozen example runs in tests/golden/ from the runs listed
# in tests/golden/runs.txt, with the given quillan-run (default build/).
# Regenerate only on purpose: commit the new files on their own, saying why
# the numbers changed.
#
#   tools/golden.sh [path/to/quillan-run]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "${1:-$root/build/quillan-run}")
cd "$root/tests/golden"
while read -r name args; do
  [[ -z $name || $name == \#* ]] && continue
  # shellcheck disable=SC2086  # the options are words
  "$exe" "$root/examples/forest.par" "$root/examples/forest.drr" "$name.out" $args
done < runs.txt
