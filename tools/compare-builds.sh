#!/usr/bin/env bash
# Runs a table of quillan-run cases through two builds (for example the g++
# and the clang++ one) and compares, case by case, every file written (byte
# for byte), the exit status and the messages. Prints one line per case that
# differs and a summary; fails when any case differs.
#
#   tools/compare-builds.sh QUILLAN_RUN_A QUILLAN_RUN_B
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 QUILLAN_RUN_A QUILLAN_RUN_B" >&2; exit 2; }
exes=("$(realpath "$1")" "$(realpath "$2")")
par=$root/examples/forest.par
drr=$root/examples/forest.drr
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cases=0
differing=0

# run_case NAME [--existing FILE] ARGS...: PARAMFILE DRIVERFILE and the output
# file out.out come first unless ARGS begin with --files (then ARGS name them).
run_case() {
  local name=$1; shift
  local existing=
  if [[ ${1-} == --existing ]]; then existing=$2; shift 2; fi
  local files=("$par" "$drr" out.out)
  if [[ ${1-} == --files ]]; then files=(); shift; fi
  cases=$((cases + 1))
  for k in 0 1; do
    local dir=$work/$k/$name
    mkdir -p "$dir"
    [[ -n $existing ]] && cp "$existing" "$dir/out.out"
    local status=0
    (cd "$dir" && "${exes[$k]}" "${files[@]}" "$@" >stdout 2>stderr) || status=$?
    echo "$status" >"$dir/status"
  done
  if ! diff -r -q "$work/0/$name" "$work/1/$name" >/dev/null; then
    differing=$((differing + 1))
    echo "DIFFERS: $name ($*)"
    { diff -r "$work/0/$name" "$work/1/$name" || true; } | head -8 | cut -c1-200
  fi
}

# The examples and the README's runs.
run_case default
run_case forest300 --stop 300
run_case daily --stop 20 --time-step 0.00273972602739726 --output-step 1
run_case spinup --stop 10000 --steady-state 0.1 --ss-time 50 --set Pmax=2.8 --write-par spun.par

# Every option of the runner.
run_case start-stop --start 5 --stop 30
run_case time-step --stop 10 --time-step 0.25
run_case discrete-step --stop 10 --time-step 0.5 --discrete-step 2
run_case error-mult --stop 30 --error-mult 100
run_case output-step --stop 30 --time-step 0.5 --output-step 2
run_case output-offset --stop 30 --output-offset 12
run_case end-of-run-only --stop 30 --end-of-run-only
run_case yearly --stop 10 --yearly 0
run_case append --existing "$root/tests/golden/plant0.out" --stop 5 --append
run_case repeat-drivers --stop 30 --repeat-drivers 7
run_case reset-states --stop 30 --reset-states 5
run_case hold-constant --stop 30 --hold-constant
run_case steady-state --stop 500 --steady-state 1 --ss-time 20
run_case steady-end-only --stop 500 --steady-state 1 --ss-time 20 --end-of-run-only
run_case set --stop 30 --set KC=200 --set Q10Pn=2.5
run_case write-par --stop 30 --write-par written.par
run_case help --help

# Every plant and microbial scheme, and the nutrient-limited runs with a
# microbial carbon efficiency of 0.5.
for plant in 0 1 2 3; do
  for microb in 0 1 2 3; do
    run_case "schemes-$plant-$microb" --stop 40 --set flag1=$plant --set flag2=$microb
    run_case "limited-$plant-$microb" --stop 40 --set epsilonCx=0.5 --set flag1=$plant --set flag2=$microb
  done
done

# Failures: the run ends with an arithmetic fault, a file cannot be read,
# the command line is wrong.
run_case fault-left-to-right --stop 40 --set epsilonCx=0.5 --set flag1=1 --set flag2=3
run_case fault-zero-drivers --files "$par" "$root/tests/fixtures/constant.drr" out.out --stop 5 --set Pmax=0 --set rmC=0
run_case missing-par --files "$root/none.par" "$drr" out.out
run_case missing-drr --files "$par" "$root/none.drr" out.out
run_case usage-zero-interval --ss-time 0 --steady-state 1
run_case usage-unknown --bogus
run_case too-many-steps --stop 9999999 --time-step 0.001

# Several runs of a manifest in one process, the middle one failing.
printf 'run, Pmax, KC\r\n1, 2.1, 120\r\n2, 1e300, 150\r\n3, 2.9, 180.5\r\n' >"$work/runs.csv"
run_case manifest-runs --files "$par" "$drr" 'run-{run}.out' --stop 30 --manifest "$work/runs.csv" \
  --run 3 --run=2 --run 1

echo "compare-builds: $cases cases, $differing differ"
[[ $differing -eq 0 ]]
