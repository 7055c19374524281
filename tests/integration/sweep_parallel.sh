#!/usr/bin/env bash
# A 20-run sweep through GNU parallel: design, run on two job slots with a
# job log (five runs per process), resume after losing runs (one run per
# process), collect, and check every value against a direct run. Arguments: the build folder and the examples folder.
set -euo pipefail
build=$(cd "$1" && pwd) examples=$(cd "$2" && pwd)
run=$build/quillan-run sweep=$build/quillan-sweep
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=sweep_common.sh
. "$here/sweep_common.sh"
if ! command -v parallel >/dev/null; then
  echo "GNU parallel is not installed (tools/deps.sh test installs it)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

opts=(--stop 40)
"$sweep" design --param Pmax=2:3 --param KC=100:200:log --param UNmax=0.03:0.05 \
  --method lhs --n 20 --seed 7 -o runs.csv
mkdir out
# five runs per quillan-run process: -X repeats --run={} for each id
parallel -j 2 -X -n 5 --joblog sweep.log "$run" "$examples/forest.par" "$examples/forest.drr" \
  'out/run-{run}.out' "${opts[@]}" --manifest runs.csv --run={} ::: $(seq 1 20) 2>/dev/null
[ "$(ls out | wc -l)" -eq 20 ] || { echo "expected 20 output files" >&2; exit 1; }
# every job in the log with exit value 0 (column 7), fewer jobs than runs,
# and each run in one job
[ "$(awk 'NR > 1 && $7 != 0' sweep.log | wc -l)" -eq 0 ] &&
  [ "$(awk 'NR > 1' sweep.log | wc -l)" -lt 20 ] &&
  [ "$(grep -o -- '--run=[0-9]*' sweep.log | sort -u | wc -l)" -eq 20 ] || { cat sweep.log >&2; exit 1; }

# Lose two runs and make one fail; collect reports them; resuming with
# --skip-existing reruns just those.
rm out/run-4.out out/run-17.out
before=$(stat -c %Y out/run-1.out)
if "$sweep" collect runs.csv 'out/run-{run}.out' "${collect_vars[@]}" -o summary.csv 2>collect.err; then
  echo "collect should fail with runs missing" >&2; exit 1
fi
grep -q '^run 4: missing' collect.err && grep -q '^run 17: missing' collect.err
sleep 1
parallel -j 2 "$run" "$examples/forest.par" "$examples/forest.drr" 'out/run-{run}.out' \
  "${opts[@]}" --manifest runs.csv --run {} --skip-existing ::: $(seq 1 20) 2>resume.err
[ "$(grep -c 'exists; run skipped' resume.err)" -eq 18 ] || { cat resume.err >&2; exit 1; }
[ "$(stat -c %Y out/run-1.out)" = "$before" ]

"$sweep" collect runs.csv 'out/run-{run}.out' "${collect_vars[@]}" -o summary.csv
check_against_direct_runs "${opts[@]}"
