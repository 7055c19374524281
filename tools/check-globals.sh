#!/usr/bin/env bash
# Fails when a core library holds writable data of its own: an object in a
# writable data section (.data, .bss, their thread-local kinds) that is not in
# the short list below. Every value a run reads or writes lives in a run
# context, so that runs are values; a new namespace-scope or static variable
# shows up here.
#   tools/check-globals.sh LIBRARY.a...
set -euo pipefail

# Allowed, one pattern (grep -E, on the demangled name) a line:
allowed=(
  # the standard streams' initialiser that <iostream> puts in every unit
  '^std::__ioinit$'
  # the equations' thread-local memos of exact values (they never change a
  # result): the temperature factors and the terms of the parameters and
  # drivers alone
  '^quillan::equations_detail::temperatureFactors$'
  '^quillan::equations_detail::plainTerms$'
  # the exception-handling personality reference the compiler adds
  '^DW\.ref\.'
  # Boost.Math's once-only set-up of its constant tables (their guards) and
  # the names of its functions for its error messages: never a result
  '^guard variable for boost::math::.*::initializer$'
  '^boost::math::.*::initializer$'
  '^boost::math::.*\)::function$'
  # Eigen's cache sizes, looked up once for the blocking of large matrix
  # products (ours are as small as the parameters fitted)
  'Eigen::internal::manage_caching_sizes\(.*\)::m_cacheSizes$'
)

[ $# -gt 0 ] || { echo "usage: $0 LIBRARY.a..." >&2; exit 2; }
status=0
for lib in "$@"; do
  # objdump -t: value, flags, section, size, name. Read-only data after
  # relocation (.data.rel.ro*) is constant; section symbols are no objects.
  found=$(objdump -t -C "$lib" | awk '
    NF >= 5 && $0 !~ /^[^ ]+ +l +d / {
      for (i = 2; i <= NF; ++i) if ($i ~ /^\.(t?bss|t?data)/) break
      if (i > NF || $i ~ /^\.data\.rel\.ro/) next
      name = ""; for (j = i + 2; j <= NF; ++j) name = name (j > i + 2 ? " " : "") $j
      sub(/^\.hidden /, "", name)
      print $i "\t" name
    }' | sort -u)
  while IFS=$'\t' read -r section name; do
    [ -n "$name" ] || continue
    ok=0
    for pattern in "${allowed[@]}"; do
      if grep -qE "$pattern" <<<"$name"; then ok=1; break; fi
    done
    if [ $ok -eq 0 ]; then
      echo "$(basename "$lib"): writable global $name (in $section)" >&2
      status=1
    fi
  done <<<"$found"
done
[ $status -eq 0 ] && echo "No writable globals in: $(for l in "$@"; do basename "$l"; done | tr '\n' ' ')"
exit $status
