#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, build-fuzz/) and runs each of them.
#
#   tools/fuzz.sh SECONDS [TARGET...]   run each target for SECONDS
#   tools/fuzz.sh --smoke [TARGET...]   run each target for about 12 s (CI)
#
# Options (before the time): -j N runs N targets at once (default 1; the
# machine is shared, keep it at 2 or less).
# Targets: paramfile driverfile outputfile numbers obsfile sweeptable checkpoint equations
# (default: all).
# New inputs go to fuzz/corpus-work/<target>/ (not committed); the seeds in
# fuzz/seeds/<target>/ and the regression inputs in tests/fixtures/fuzz/ are
# read but never written. Crashes and property failures are saved under
# fuzz/corpus-work/artifacts/<target>/ and make the script fail.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLAN_FUZZ_BUILD:-$root/build-fuzz}
jobs=1
smoke=0
seconds=

while [[ $# -gt 0 ]]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    --smoke) smoke=1; seconds=12; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
if [[ -z $seconds ]]; then
  [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]] || { echo "usage: $0 [-j N] SECONDS|--smoke [TARGET...]" >&2; exit 2; }
  seconds=$1; shift
fi
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(paramfile driverfile outputfile numbers obsfile sweeptable checkpoint equations)

if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQUILLAN_FUZZ=ON \
    -DQUILLAN_BUILD_UI=OFF -DQUILLAN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" -j2 $(printf 'fuzz/fuzz_%s ' "${targets[@]}") >/dev/null

work=$root/fuzz/corpus-work
mkdir -p "$work"

run_one() {
  local t=$1
  local corpus=$work/$t artifacts=$work/artifacts/$t log=$work/$t.log
  local maxlen=65536
  [[ $t == numbers ]] && maxlen=512
  [[ $t == equations ]] && maxlen=2048
  if [[ $smoke == 1 ]]; then corpus=$(mktemp -d); fi
  mkdir -p "$corpus" "$artifacts"
  local dirs=("$corpus" "$root/fuzz/seeds/$t")
  [[ -d $root/tests/fixtures/fuzz/$t ]] && dirs+=("$root/tests/fixtures/fuzz/$t")
  local status=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=$maxlen -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${dirs[@]}" >"$log" 2>&1 || status=$?
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  if [[ $status == 0 ]]; then
    echo "fuzz_$t: ok, $execs executions in ${seconds} s"
  else
    echo "fuzz_$t: FAILED (status $status) after $execs executions; see $log and $artifacts/"
    grep -E 'PROPERTY VIOLATED|ERROR: |runtime error|SUMMARY' "$log" | head -5
  fi
  if [[ $smoke == 1 ]]; then rm -rf "$corpus"; fi
  return $status
}

failed=0
pids=()
names=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  if [[ ${#pids[@]} -ge $jobs ]]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
