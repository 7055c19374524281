#!/usr/bin/env bash
# An 8-run job array on a Slurm started here for the test: munged, slurmctld
# and slurmd on 127.0.0.1 with a throwaway configuration, key, state and
# logs in a temporary folder, every wait bounded, everything stopped and
# removed at the end, also on failure. Needs root (slurmd runs jobs as their
# user). Arguments: the build folder and the examples folder.
set -euo pipefail
build=$(cd "$1" && pwd) examples=$(cd "$2" && pwd)
run=$build/quillan-run sweep=$build/quillan-sweep
here=$(cd "$(dirname "$0")" && pwd)
sbatch_script=$(cd "$here/../../tools/slurm" && pwd)/sweep.sbatch
# shellcheck source=sweep_common.sh
. "$here/sweep_common.sh"

# shellcheck source=slurm_local.sh
. "$here/slurm_local.sh"

cd "$tmp"
mkdir work && cd work
opts=(--stop 40)
"$sweep" design --param Pmax=2:3 --param KC=100:200:log --method sobol --n 8 -o runs.csv
mkdir out
job=$(QUILLAN_RUN=$run sbatch --parsable --array=1-8%2 "$sbatch_script" \
  "$examples/forest.par" "$examples/forest.drr" runs.csv 'out/run-{run}.out' "${opts[@]}")
job=${job%%;*}
echo "submitted job array $job"
# Waits for job array $1 to leave the queue; all its $2 tasks must complete.
wait_array() {
  local job=$1 tasks=$2
  array_done() { [ -z "$(squeue -h -j "$job" 2>/dev/null)" ]; }
  wait_for 120 array_done
  scontrol show job "$job" | grep -o 'JobState=[A-Z]*' | sort | uniq -c
  if [ "$(scontrol show job "$job" | grep -c 'JobState=COMPLETED')" -ne "$tasks" ]; then
    echo "not all $tasks tasks of job $job completed" >&2
    return 1
  fi
}
wait_array "$job" 8

# Resubmitting after losing runs redoes just those; here three tasks of
# three runs each cover the eight runs (the last task has two).
rm out/run-3.out out/run-8.out
job=$(QUILLAN_RUN=$run sbatch --parsable --export=ALL,RUNS_PER_TASK=3 --array=1-3 "$sbatch_script" \
  "$examples/forest.par" "$examples/forest.drr" runs.csv 'out/run-{run}.out' "${opts[@]}")
job=${job%%;*}
echo "resubmitted as job array $job, three runs per task"
wait_array "$job" 3
[ "$(cat quillan-sweep-"$job"_*.log | grep -c 'exists; run skipped')" -eq 6 ] ||
  { cat quillan-sweep-"$job"_*.log >&2; exit 1; }
[ -f out/run-3.out ] && [ -f out/run-8.out ]

"$sweep" collect runs.csv 'out/run-{run}.out' "${collect_vars[@]}" -o summary.csv
check_against_direct_runs "${opts[@]}"
