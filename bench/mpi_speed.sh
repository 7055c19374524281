#!/usr/bin/env bash
# The speed of quillan-mcmc-mpi on the 300-year example: 8 chains in one
# process of 1 thread against 2 processes of 1 thread each, every iteration
# counted (the burn-in's too), the files compared; then the share of the
# wall time each process spends in the exchange with 2 and with 4 processes
# (waiting for the slowest process, and in the exchange's collective
# operations themselves, measured by libmpi_exchange_time.so).
#   bench/mpi_speed.sh [BUILD_DIR] [SAMPLES]   (a Release build with
#   -DQUILLAN_BUILD_BENCH=ON; default build and 300 samples per chain)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
samples=${2:-300}
examples=$(cd "$(dirname "$0")/../examples" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
cd "$tmp"
args=("$examples/forest.par" "$examples/forest.drr" "$examples/field.csv" --stop 300 --fit Pmax --fit KN=0.2:3
      --chains 8 --samples "$samples" --threads 1 --checkpoint-every 0 -o chains.csv)
launch=(mpirun --allow-run-as-root --oversubscribe --mca btl self,vader)
seconds() { local start=$EPOCHREALTIME; "$@" >/dev/null 2>&1; awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'; }

mkdir one two
one=$(cd one && seconds "$build/quillan-mcmc" "${args[@]}")
# its processor time, apart from the load of a shared machine
(cd one && /usr/bin/time -f "1 process: processor time %U s user, %S s system" "$build/quillan-mcmc" "${args[@]}" \
  2>&1 >/dev/null | tail -n 1)
two=$(cd two && seconds "${launch[@]}" -n 2 "$build/quillan-mcmc-mpi" "${args[@]}")
cmp one/chains.csv two/chains.csv
echo "8 chains, $samples samples after as long a burn-in: 1 process ${one} s, 2 processes ${two} s," \
  "ratio $(awk -v a="$one" -v b="$two" 'BEGIN { printf "%.3f", b / a }')"

for n in 2 4; do
  mkdir "timed$n"
  (cd "timed$n" && "${launch[@]}" -n "$n" -x LD_PRELOAD="$build/libmpi_exchange_time.so" \
    "$build/quillan-mcmc-mpi" "${args[@]}" 2>&1 >/dev/null | grep '^exchange time:' | sort)
done
