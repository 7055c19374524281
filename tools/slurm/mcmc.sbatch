#!/bin/bash
# A long quillan-mcmc sampling as one Slurm job that outlives its time limit:
# Slurm sends SIGINT to this script 120 s before the limit (--signal), the
# sampling stops with a checkpoint, and the job puts itself back into the
# queue to go on from the checkpoint, again and again until the sampling is
# done. A job that finds the checkpoint when it starts takes it up, so
# submitting the same job again after a failure goes on where it stood.
#
#   sbatch tools/slurm/mcmc.sbatch PARAMFILE DRIVERFILE OBSFILE \
#       --fit SYMBOL ... -o chains.csv [quillan-mcmc options]
#
# The checkpoint is --checkpoint FILE, or the -o file's name with .checkpoint
# added. The chains' runs go on as many threads as the job has cpus
# (--cpus-per-task) unless the options say --threads. Set QUILLAN_MCMC to the
# program's path when it is not on the PATH. The log of every part of the
# job goes to the same file.
#
# With more than one task (sbatch --ntasks=N, across nodes as Slurm places
# them), the chains are spread over the tasks: quillan-mcmc-mpi (or
# QUILLAN_MCMC_MPI) runs as an MPI job step through srun --mpi=pmix (or
# QUILLAN_SRUN_MPI, the PMI plugin the cluster has: srun --mpi=list), each
# task on its --cpus-per-task threads; the samples are those of one process.
# Set QUILLAN_MPI_LAUNCHER=mpirun for mpirun inside the allocation instead,
# where srun cannot start MPI programs.
#SBATCH --job-name=quillan-mcmc
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=4
#SBATCH --time=04:00:00
#SBATCH --signal=B:INT@120
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=quillan-mcmc-%j.log
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: sbatch $0 PARAMFILE DRIVERFILE OBSFILE --fit SYMBOL ... -o CHAINS.csv [options]" >&2
  exit 2
fi
mcmc=${QUILLAN_MCMC:-quillan-mcmc}
output= checkpoint=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    -o) output=${args[i + 1]:-} ;;
    --checkpoint) checkpoint=${args[i + 1]:-} ;;
    --checkpoint=*) checkpoint=${args[i]#--checkpoint=} ;;
  esac
done
[ -n "$checkpoint" ] || checkpoint=$output.checkpoint
threads=(--threads "${SLURM_CPUS_PER_TASK:-1}")
tasks=${SLURM_NTASKS:-1}
launcher=()
if [ "$tasks" -gt 1 ]; then
  mcmc=${QUILLAN_MCMC_MPI:-quillan-mcmc-mpi}
  case ${QUILLAN_MPI_LAUNCHER:-srun} in
    srun) launcher=(srun --mpi="${QUILLAN_SRUN_MPI:-pmix}" --kill-on-bad-exit=1) ;;
    mpirun) launcher=(mpirun -n "$tasks" --bind-to none) ;;
    *) echo "QUILLAN_MPI_LAUNCHER is srun or mpirun, not '$QUILLAN_MPI_LAUNCHER'" >&2; exit 2 ;;
  esac
fi
if [ -f "$checkpoint" ]; then
  echo "$(date '+%F %T') job ${SLURM_JOB_ID:-}: going on from $checkpoint on $tasks task(s)"
  command=("${launcher[@]}" "$mcmc" --resume "$checkpoint" "${threads[@]}")
else
  echo "$(date '+%F %T') job ${SLURM_JOB_ID:-}: starting on $tasks task(s)"
  # the options' own --threads, after these, wins
  command=("${launcher[@]}" "$mcmc" "${threads[@]}" "$@")
fi

# Slurm's signal goes to this script alone: it is passed on to the
# sampling, which saves its checkpoint and ends. Under srun it goes to the
# job's steps, every task (srun itself would end them at once); mpirun
# passes SIGTERM on to every process.
signalled=0
pass_signal() {
  case ${launcher[0]:-} in
    srun) scancel --signal=INT "$SLURM_JOB_ID" ;;
    mpirun) kill -TERM "$pid" ;;
    *) kill -INT "$pid" ;;
  esac
}
trap 'signalled=1; pass_signal 2>/dev/null' INT TERM
"${command[@]}" &
pid=$!
status=0
# wait ends early when the trap runs: wait again until the sampling has ended
while :; do
  wait "$pid"
  status=$?
  kill -0 "$pid" 2>/dev/null || break
done
if [ "$signalled" -eq 1 ] && [ -f "$checkpoint" ]; then
  echo "$(date '+%F %T') job ${SLURM_JOB_ID:-}: stopped before the time limit; back into the queue"
  scontrol requeue "$SLURM_JOB_ID"
  exit 0
fi
echo "$(date '+%F %T') job ${SLURM_JOB_ID:-}: ended with status $status"
exit "$status"
