#!/usr/bin/env bash
# A sampling as one Slurm job of 2 tasks (tools/slurm/mcmc.sbatch
# --ntasks=2): quillan-mcmc-mpi through srun, its chains on both tasks;
# signalled as before its time limit, it stops with a checkpoint, puts itself
# back into the queue and goes on, and the files at the end are byte for
# byte those of quillan-mcmc in one process, never stopped. On a Slurm
# started here (slurm_local.sh). Arguments: the build folder and the
# examples folder.
set -euo pipefail
build=$(cd "$1" && pwd) examples=$(cd "$2" && pwd)
mcmc=$build/quillan-mcmc mpi=$build/quillan-mcmc-mpi
here=$(cd "$(dirname "$0")" && pwd)
sbatch_script=$(cd "$here/../../tools/slurm" && pwd)/mcmc.sbatch
command -v srun >/dev/null || { echo "srun is not installed (slurm-client)"; exit 77; }
# shellcheck source=slurm_local.sh
. "$here/slurm_local.sh"

cd "$tmp"
mkdir work && cd work
args=("$examples/forest.par" "$examples/forest.drr" "$examples/field.csv" --stop 300 --fit Pmax --fit KN=0.2:3
      --chains 5 --samples 1500 --burn-in 40 --seed 3 -o chains.csv --report summary.csv --checkpoint-every 1)
job=$(QUILLAN_MCMC_MPI=$mpi sbatch --parsable --ntasks=2 --cpus-per-task=1 --output=job.log \
  "$sbatch_script" "${args[@]}")
echo "submitted job $job"
# Slurm's signal before the time limit, sent by hand once samples come.
has_samples() { [ -f chains.csv ] && [ "$(wc -l <chains.csv)" -gt 300 ]; }
wait_for 120 has_samples
scancel --batch --signal=INT "$job"
job_done() { scontrol show job "$job" | grep -q 'JobState=\(COMPLETED\|FAILED\|CANCELLED\|TIMEOUT\)'; }
wait_for 300 job_done
cat job.log
scontrol show job "$job" | grep -q 'JobState=COMPLETED'
grep -q 'starting on 2 task(s)' job.log && grep -q 'going on from chains.csv.checkpoint on 2 task(s)' job.log ||
  { echo "the job did not stop and go on, on 2 tasks" >&2; exit 1; }
# Stopped by the signal with a checkpoint, not killed; process 0 alone
# printed the summary, once in each part of the job.
grep -q '^quillan-mcmc: interrupted after' job.log || { echo "the signal did not stop the sampling" >&2; exit 1; }
[ "$(grep -c '^Acceptance rate' job.log)" -eq 2 ] || { echo "not one summary per part of the job" >&2; exit 1; }

mkdir mpi
mv chains.csv chains.json summary.csv summary.json mpi/
"$mcmc" --threads 1 "${args[@]}" >/dev/null
for f in chains.csv chains.json summary.csv summary.json; do
  cmp "$f" "mpi/$f" || { echo "$f differs" >&2; exit 1; }
done
echo "2 tasks through srun, stopped and taken up again: the files of one process never stopped"
