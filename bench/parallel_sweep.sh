#!/usr/bin/env bash
# Wall time of a sweep of the 300-year example through GNU parallel against
# the ideal: (runs x the time of one run) / job slots. One run is timed as
# the mean of 20 runs done one after another, each a separate quillan-run
# process. The sweep is timed twice: one run to a process (--run {}), and
# BATCH runs to a process (-X -n BATCH ... --run={}). Prints each with its
# ratio to the ideal, and, to tell GNU parallel's own cost per job from the
# runs', the same runs one to a process started by xargs -P and the time
# parallel takes for as many jobs that do nothing.
#   bench/parallel_sweep.sh [BUILD_FOLDER] [RUNS] [JOBS] [BATCH]
#   (default build 1000 2 50)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-1000} jobs=${3:-2} batch=${4:-50}
examples=$(pwd)/examples
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }

"$build/quillan-sweep" design --param Pmax=2:3 --param KC=100:200:log --param UNmax=0.03:0.05 \
  --method lhs --n "$(( runs > 20 ? runs : 20 ))" --seed 1 -o runs.csv 2>/dev/null
mkdir single out

t0=$(now)
for id in $(seq 1 20); do
  "$build/quillan-run" "$examples/forest.par" "$examples/forest.drr" 'single/run-{run}.out' \
    --stop 300 --manifest runs.csv --run "$id" 2>/dev/null
done
t1=$(now)
one=$(calc "($t1 - $t0) / 20")

t0=$(now)
parallel -j "$jobs" --joblog sweep.log "$build/quillan-run" "$examples/forest.par" "$examples/forest.drr" \
  'out/run-{run}.out' --stop 300 --manifest runs.csv --run {} ::: $(seq 1 "$runs") 2>/dev/null
t1=$(now)
total=$(calc "$t1 - $t0")
failed=$(awk 'NR > 1 && $7 != 0' sweep.log | wc -l)

rm -rf out && mkdir out
t0=$(now)
parallel -j "$jobs" -X -n "$batch" --joblog batch.log "$build/quillan-run" "$examples/forest.par" \
  "$examples/forest.drr" 'out/run-{run}.out' --stop 300 --manifest runs.csv --run={} \
  ::: $(seq 1 "$runs") 2>/dev/null
t1=$(now)
batched=$(calc "$t1 - $t0")
batch_failed=$(awk 'NR > 1 && $7 != 0' batch.log | wc -l)
batch_outputs=$(ls out | wc -l)

rm -rf out && mkdir out
t0=$(now)
seq 1 "$runs" | xargs -P "$jobs" -I{} "$build/quillan-run" "$examples/forest.par" "$examples/forest.drr" \
  'out/run-{run}.out' --stop 300 --manifest runs.csv --run {} 2>/dev/null
t1=$(now)
xargs_total=$(calc "$t1 - $t0")

t0=$(now)
parallel -j "$jobs" true ::: $(seq 1 "$runs")
t1=$(now)
empty=$(calc "$t1 - $t0")

ideal=$(calc "$runs * $one / $jobs")
printf 'one run (mean of 20):            %.1f ms\n' "$(calc "$one * 1000")"
printf '%d runs through parallel -j %d:   %.1f s (%d failed)\n' "$runs" "$jobs" "$total" "$failed"
printf '(%d x one run) / %d:             %.1f s\n' "$runs" "$jobs" "$ideal"
printf 'ratio:                           %.2f\n' "$(calc "$total / $ideal")"
printf '%d to a process (-X -n %d):      %.1f s (ratio %.2f; %d jobs failed, %d outputs)\n' "$batch" "$batch" \
  "$batched" "$(calc "$batched / $ideal")" "$batch_failed" "$batch_outputs"
printf 'the same runs through xargs -P %d: %.1f s (ratio %.2f)\n' "$jobs" "$xargs_total" "$(calc "$xargs_total / $ideal")"
printf '%d empty jobs through parallel:  %.1f s\n' "$runs" "$empty"
printf 'load average at the end:         %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
