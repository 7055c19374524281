#!/bin/bash
# Runs of a quillan-sweep manifest as the tasks of a Slurm job array.
#
#   sbatch --array=1-R%M tools/slurm/sweep.sbatch PARAMFILE DRIVERFILE MANIFEST \
#       'out/run-{run}.out' [quillan-run options, e.g. --stop 300]
#
# R is the number of runs in the manifest, M how many tasks run at once.
# Task N runs row N of MANIFEST; {run} in the output pattern becomes the run
# id. With RUNS_PER_TASK=K in the environment (sbatch --export=ALL,RUNS_PER_TASK=K),
# task N runs rows (N-1)K+1 to NK instead, for sweeps larger than the
# cluster's largest array (MaxArraySize, often 1001): then R is the number
# of runs divided by K, rounded up. A run whose output file already exists
# is skipped, so submitting the same array again redoes only the runs that
# are missing (failed, cancelled, out of time). Set QUILLAN_RUN to the
# runner's path when it is not on the PATH. The output folder must exist.
#SBATCH --job-name=quillan-sweep
#SBATCH --array=1-100%20
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --time=00:10:00
#SBATCH --output=quillan-sweep-%A_%a.log
set -uo pipefail

if [ $# -lt 4 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=1-R%M $0 PARAMFILE DRIVERFILE MANIFEST OUTPATTERN [quillan-run options]" >&2
  exit 2
fi
par=$1 drivers=$2 manifest=$3 pattern=$4
shift 4
per=${RUNS_PER_TASK:-1}
first=$(( (SLURM_ARRAY_TASK_ID - 1) * per + 1 ))
status=0
for ((id = first; id < first + per; id++)); do
  "${QUILLAN_RUN:-quillan-run}" "$par" "$drivers" "$pattern" \
    --manifest "$manifest" --run "$id" --skip-existing "$@"
  code=$?
  # past the manifest's last run (the last task of a batched array): done
  if [ $code -eq 2 ] && [ "$per" -gt 1 ] && [ $id -gt $first ]; then break; fi
  [ $code -ne 0 ] && status=1
done
exit $status
