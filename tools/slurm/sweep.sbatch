#!/bin/bash
# One run of a quillan-sweep manifest per task of a Slurm job array.
#
#   sbatch --array=1-R%M tools/slurm/sweep.sbatch PARAMFILE DRIVERFILE MANIFEST \
#       'out/run-{run}.out' [quillan-run options, e.g. --stop 300]
#
# R is the number of runs in the manifest, M how many run at once. Task N
# runs row N of MANIFEST; {run} in the output pattern becomes N. Tasks whose
# output file already exists do nothing, so submitting the same array again
# reruns only the runs that are missing (failed, cancelled, out of time).
# Set QUILLAN_RUN to the runner's path when it is not on the PATH. The
# output folder must exist before submitting.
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
exec "${QUILLAN_RUN:-quillan-run}" "$par" "$drivers" "$pattern" \
  --manifest "$manifest" --run "$SLURM_ARRAY_TASK_ID" --skip-existing "$@"
