#!/usr/bin/env bash
# quillan-mcmc-mpi under mpirun on this machine (loopback and shared memory
# only): the files of 2, 3 and more processes than chains, with 4 and 5
# chains (processes holding different numbers of chains), byte for byte
# those of quillan-mcmc; a checkpoint of an interrupted sampling on
# processes taken up by one process, and the reverse; a process killed in
# the middle ends the job with a message that names it, and its last
# checkpoint goes on to the same files. Arguments: the build folder and the
# examples folder.
set -euo pipefail
build=$(cd "$1" && pwd) examples=$(cd "$2" && pwd)
run=$build/quillan-run mcmc=$build/quillan-mcmc mpi=$build/quillan-mcmc-mpi
command -v mpirun >/dev/null || { echo "mpirun is not installed (openmpi-bin)"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
cd "$tmp"

# As root too; more processes than cores; shared memory and the loopback
# interface alone; the processes free to use every core for their threads.
launch=(mpirun --allow-run-as-root --oversubscribe --bind-to none --mca btl self,vader
        --mca btl_tcp_if_include lo --mca oob_tcp_if_include lo)
# Every program run is bounded in time: a job that hangs fails the test.
bounded() { timeout -k 10 120 "$@"; }
on() { local n=$1; shift; bounded "${launch[@]}" -n "$n" "$mpi" "$@"; }

# Plant C every 5 years of a 30-year run, with an sd of 2%.
"$run" "$examples/forest.par" "$examples/forest.drr" truth.out --stop 30 --set Pmax=3 >/dev/null
awk -F', ' 'NR == 1 { print "time, name, value, sd" }
  NR > 2 && $1 > 0 && $1 % 5 == 0 { printf "%s, plant C, %s, %.6g\n", $1, $6, 0.02 * $6 }' truth.out >obs.csv
sampling=("$examples/forest.par" "$examples/forest.drr" "$tmp/obs.csv" --stop 300 --fit Pmax --fit KN=0.2:3
          --burn-in 40 --seed 3 -o chains.csv --report summary.csv)
files=(chains.csv chains.json summary.csv summary.json chains.csv.checkpoint printed.txt)

# Runs a sampling in folder $1 (made anew) with the program and arguments
# that follow; what it prints goes to printed.txt and messages.txt (shown
# when it fails).
in_folder() {
  local folder=$1 status=0
  shift
  rm -rf "$folder" && mkdir "$folder"
  (cd "$folder" && "$@" >printed.txt 2>messages.txt) || status=$?
  [ "$status" -eq 0 ] || cat "$folder/messages.txt" >&2
  return "$status"
}
# Compares the files of two folders.
same_files() {
  local f
  for f in "${files[@]}"; do
    cmp "$1/$f" "$2/$f" || { echo "$f differs between $1 and $2" >&2; return 1; }
  done
}

# 1. Byte for byte those of one process with the same command line (whose
# --threads the files record): chains, processes, threads each.
cases=("4 2 1" "5 3 1" "5 2 2" "4 6 1")
for c in "${cases[@]}"; do
  read -r chains processes threads <<<"$c"
  in_folder one bounded "$mcmc" "${sampling[@]}" --chains "$chains" --samples 60 --threads "$threads"
  in_folder many on "$processes" "${sampling[@]}" --chains "$chains" --samples 60 --threads "$threads"
  same_files one many
  if [ "$processes" -gt "$chains" ]; then
    grep -q "warning: $processes processes for $chains chains" many/messages.txt ||
      { echo "no warning for more processes than chains" >&2; cat many/messages.txt >&2; exit 1; }
  fi
  echo "$chains chains on $processes processes of $threads threads: the files of one process"
done

# The sampling the interrupted ones must come to (a checkpoint every second,
# which the command line and so the files record).
long=(--chains 5 --samples 1500 --threads 1 --checkpoint-every 1)
in_folder reference bounded "$mcmc" "${sampling[@]}" "${long[@]}"

# Waits until the sampling in folder $1 has written $2 rows of samples.
wait_for_rows() {
  local i
  for ((i = 0; i < 600; i++)); do
    [ -f "$1/chains.csv" ] && [ "$(wc -l <"$1/chains.csv")" -gt "$2" ] && return 0
    sleep 0.1
  done
  echo "the sampling in $1 wrote no samples" >&2
  return 1
}
# Starts a sampling in folder $1 (made anew) with what follows, in the
# background and bounded in time; the process id in $started (signals sent
# to it go on to the sampling).
start_in_folder() {
  local folder=$1
  shift
  rm -rf "$folder" && mkdir "$folder"
  (cd "$folder" && exec timeout -k 10 120 "$@" >printed.txt 2>messages.txt) &
  started=$!
}
# Takes up the checkpoint in folder $1 with what follows it, to the files of
# the reference sampling.
resume_to_reference() {
  local folder=$1
  shift
  (cd "$folder" && bounded "$@" --resume chains.csv.checkpoint >printed.txt 2>messages.txt) ||
    { cat "$folder/messages.txt" >&2; return 1; }
  same_files reference "$folder"
}

# 2. Interrupted on 3 processes (SIGTERM to mpirun, as Ctrl+C and Slurm
# give it), taken up by one process; and the reverse.
# (Twice at most: once in a while mpirun, forwarding the signal, ends the
# processes before they have written a word; the second try must succeed.)
for try in 1 2; do
  start_in_folder mpi_then_one "${launch[@]}" -n 3 "$mpi" "${sampling[@]}" "${long[@]}"
  wait_for_rows mpi_then_one 300
  kill -TERM "$started"
  status=0
  wait "$started" || status=$?
  grep -q 'interrupted after' mpi_then_one/messages.txt && [ "$status" -ne 0 ] && break
  echo "try $try: the processes were not interrupted (status $status)" >&2
  cat mpi_then_one/messages.txt >&2
  [ "$try" -eq 1 ] || exit 1
done
resume_to_reference mpi_then_one "$mcmc"
echo "interrupted on 3 processes, taken up by one: the files of the sampling never interrupted"

start_in_folder one_then_mpi "$mcmc" "${sampling[@]}" "${long[@]}"
wait_for_rows one_then_mpi 300
kill -TERM "$started"
status=0
wait "$started" || status=$?
[ "$status" -eq 1 ] || { echo "quillan-mcmc was not interrupted (status $status)" >&2; exit 1; }
resume_to_reference one_then_mpi "${launch[@]}" -n 2 "$mpi"
echo "interrupted in one process, taken up by 2: the files of the sampling never interrupted"

# 3. A process killed in the middle: the job ends, naming it, and the last
# checkpoint goes on, on 4 processes, to the same files.
start_in_folder killed "${launch[@]}" -n 2 "$mpi" "${sampling[@]}" "${long[@]}"
wait_for_rows killed 300
for ((i = 0; i < 600; i++)); do [ -f killed/chains.csv.checkpoint ] && break; sleep 0.1; done
victim=
for pid in $(pgrep -f -- "$mpi" || true); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx 'OMPI_COMM_WORLD_RANK=1'; then victim=$pid; fi
done
[ -n "$victim" ] || { echo "no process of rank 1 found" >&2; exit 1; }
kill -KILL "$victim"
SECONDS=0
status=0
wait "$started" || status=$?
[ "$status" -ne 0 ] || { echo "the job ended well although a process was killed" >&2; exit 1; }
grep -q 'rank 1 .*exited on signal 9' killed/messages.txt ||
  { echo "no message names the process killed:" >&2; cat killed/messages.txt >&2; exit 1; }
echo "a process killed: the job ended with status $status $SECONDS s later, naming rank 1"
resume_to_reference killed "${launch[@]}" -n 4 "$mpi"
echo "its last checkpoint, taken up on 4 processes: the files of the sampling never interrupted"

# 4. A file that cannot be written ends every process, with the message of
# the one that writes.
mkdir unwritable
status=0
(cd unwritable && on 3 "${sampling[@]}" --chains 4 --samples 60 -o no/such/folder/chains.csv \
  >printed.txt 2>messages.txt) || status=$?
[ "$status" -eq 1 ] && grep -q '^quillan-mcmc: no/such/folder/chains.csv: ' unwritable/messages.txt ||
  { echo "an unwritable file: status $status" >&2; cat unwritable/messages.txt >&2; exit 1; }
echo "an unwritable file ends every process with status 1 and its message"
