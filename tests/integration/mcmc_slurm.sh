#!/usr/bin/env bash
# A sampling as one Slurm job (tools/slurm/mcmc.sbatch) whose time limit
# cuts it at least twice: each time Slurm's signal stops it with a
# checkpoint, the job puts itself back into the queue and goes on, and the
# files at the end are byte for byte those of the same sampling never cut.
# On a Slurm started here (slurm_local.sh). Arguments: the build folder and
# the examples folder.
set -euo pipefail
build=$(cd "$1" && pwd) examples=$(cd "$2" && pwd)
run=$build/quillan-run mcmc=$build/quillan-mcmc
here=$(cd "$(dirname "$0")" && pwd)
sbatch_script=$(cd "$here/../../tools/slurm" && pwd)/mcmc.sbatch
# shellcheck source=slurm_local.sh
. "$here/slurm_local.sh"

cd "$tmp"
mkdir work && cd work
# Plant C every 5 years of a 30-year run, with an sd of 2%.
"$run" "$examples/forest.par" "$examples/forest.drr" truth.out --stop 30 --set Pmax=3 >/dev/null
awk -F', ' 'NR == 1 { print "time, name, value, sd" }
  NR > 2 && $1 > 0 && $1 % 5 == 0 { printf "%s, plant C, %s, %.6g\n", $1, $6, 0.02 * $6 }' truth.out >obs.csv
args=("$examples/forest.par" "$examples/forest.drr" obs.csv --stop 300 --fit Pmax --fit KN --chains 2
      --samples "${QUILLAN_TEST_SAMPLES:-20000}" --burn-in 2000 --seed 3 --threads 1 -o chains.csv
      --report summary.csv --checkpoint-every 1)

# The time limit is a minute; Slurm sends the signal when less than 50 s
# are left (its timer may send it somewhat earlier).
started=$SECONDS
job=$(QUILLAN_MCMC=$mcmc sbatch --parsable --time=1 --signal=B:INT@50 --cpus-per-task=1 \
  --output=job.log "$sbatch_script" "${args[@]}")
echo "submitted job $job"
job_done() { scontrol show job "$job" | grep -q 'JobState=\(COMPLETED\|FAILED\|CANCELLED\|TIMEOUT\)'; }
wait_for 420 job_done
scontrol show job "$job" | grep -o 'JobState=[A-Z]* Reason=[^ ]*\|Restarts=[0-9]*' || true
cat job.log
echo "the job took $((SECONDS - started)) s"
scontrol show job "$job" | grep -q 'JobState=COMPLETED'
cuts=$(grep -c 'back into the queue' job.log || true)
if [ "$cuts" -lt 2 ]; then
  echo "the time limit cut the sampling $cuts times, not at least twice" >&2
  exit 1
fi

# The same sampling never cut, with the same command line (the job script
# puts the job's cpus first) in the same folder.
mkdir cut
mv chains.csv chains.json summary.csv summary.json cut/
"$mcmc" --threads 1 "${args[@]}" >/dev/null
for f in chains.csv chains.json summary.csv summary.json; do
  cmp "$f" "cut/$f" || { echo "$f differs after $cuts cuts" >&2; exit 1; }
done
echo "cut $cuts times by the time limit; the files are those of the sampling never cut"
