# Shared steps of the ensemble integration tests; sourced, not run.
# Needs: $run and $sweep (the two programs), $examples, and the current
# folder holding runs.csv and the collected summary.csv.

# The variables collected and their columns in an output row (0 is the time).
collect_vars=(--var NPP --var 'plant C' --var 'Inorganic N')
collect_columns=(16 5 11)

# Compares every collected value with a direct `quillan-run --set` run of the
# same parameter values, digit for digit. Arguments: the quillan-run options
# shared by the sweep's runs.
check_against_direct_runs() {
  local symbols values fields expected got i n=0
  IFS=, read -r -a symbols < <(head -n 1 runs.csv | tr -d '\r ')
  while IFS= read -r line; do
    IFS=, read -r -a values <<<"$(tr -d '\r ' <<<"$line")"
    local sets=()
    for ((i = 1; i < ${#symbols[@]}; i++)); do sets+=(--set "${symbols[i]}=${values[i]}"); done
    "$run" "$examples/forest.par" "$examples/forest.drr" direct.out "$@" "${sets[@]}" 2>/dev/null
    IFS=, read -r -a fields <<<"$(tail -n 1 direct.out | tr -d '\r ')"
    got=$(awk -F, -v id="${values[0]}" '$1 == id' summary.csv | tr -d '\r')
    expected="${values[0]}"
    for ((i = 1; i < ${#symbols[@]}; i++)); do expected+=",${values[i]}"; done
    for c in "${collect_columns[@]}"; do expected+=",${fields[c]}"; done
    if [ "$got" != "$expected" ]; then
      echo "run ${values[0]}: collected  '$got'" >&2
      echo "run ${values[0]}: direct run '$expected'" >&2
      return 1
    fi
    n=$((n + 1))
  done < <(tail -n +2 runs.csv)
  echo "$n runs: every collected value equals the direct run's"
}
