#!/bin/bash
# Runs of a quillan-sweep manifest as the tasks of a Slurm job array.
#
#   sbatch --array=1-R%M tools/slurm/sweep.sbatch PARAMFILE DRIVERFILE MANIFEST \
#       'out/run-{run}.out' [quillan-run options, e.g. --stop 300]
#
# R is the number of runs in the manifest, M how many tasks run at once.
# Task N runs row N of MANIFEST; {run} in the output pattern becomes the run
# id. With RUNS_PER_TASK=K in the environment
# (sbatch --export=ALL,RUNS_PER_TASK=K), task N runs rows (N-1)K+1 to NK
# instead, one after another in one quillan-run process, for sweeps larger
# than the cluster's largest array (MaxArraySize, often 1001) or runs too
# short to be worth a task each: then R is the number of runs divided by K,
# rounded up. A run whose output file already exists is skipped, so
# submitting the same array again redoes only the runs that are missing
# (failed, cancelled, out of time). Set QUILLAN_RUN to the runner's path
# when it is not on the PATH. The output folder must exist.
#SBATCH --job-name=quillan-sweep
#SBATCH --array=1-100%20
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --time=00:10:00
#SBATCH --output=quillan-sweep-%A_%a.log
set -euo pipefail

if [ $# -lt 4 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=1-R%M $0 PARAMFILE DRIVERFILE MANIFEST OUTPATTERN [quillan-run options]" >&2
  exit 2
fi
par=$1 drivers=$2 manifest=$3 pattern=$4
shift 4
per=${RUNS_PER_TASK:-1}
first=$(( (SLURM_ARRAY_TASK_ID - 1) * per + 1 ))
last=$(( first + per - 1 ))
# the last task of a batched array stops at the manifest's last run
if [ "$per" -gt 1 ]; then
  runs=$(awk -F, '/^[ \t]*[0-9]/ { n = $1 + 0 } END { print n + 0 }' "$manifest" 2>/dev/null) || runs=0
  if [ "$runs" -ge "$first" ] && [ "$runs" -lt "$last" ]; then last=$runs; fi
fi
ids=()
for ((id = first; id <= last; id++)); do ids+=(--run "$id"); done
# the task's runs on as many threads as it has cpus (--cpus-per-task)
exec "${QUILLAN_RUN:-quillan-run}" "$par" "$drivers" "$pattern" \
  --manifest "$manifest" "${ids[@]}" --skip-existing --threads "${SLURM_CPUS_PER_TASK:-1}" "$@"
