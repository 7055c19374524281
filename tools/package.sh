#!/usr/bin/env bash
# Builds the Debian package quillan_VERSION_amd64.deb with CPack from a
# Release build and prints its path, last; where the build found MPI, the
# package quillan-mpi_VERSION_amd64.deb (quillan-mcmc-mpi) too, whose path
# comes first.
#   tools/package.sh [BUILD_DIR]      (default: build)
# A fresh build folder builds the programs alone; an existing one keeps its
# choice of tests and benchmarks, so the test build is reused as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tools/deps.sh package

configure=(-DCMAKE_BUILD_TYPE=Release -DQUILLAN_BUILD_UI=ON)
if [ ! -f "$build/CMakeCache.txt" ]; then
  configure+=(-DQUILLAN_BUILD_TESTS=OFF -DQUILLAN_BUILD_BENCH=OFF)
fi
cmake -S . -B "$build" -G Ninja "${configure[@]}" >/dev/null
cmake --build "$build"

rm -f "$build"/quillan_*.deb "$build"/quillan-mpi_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/quillan_*_amd64.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: CPack made no package in $build" >&2; exit 1; }
for mpi in "$build"/quillan-mpi_*_amd64.deb; do
  [ -f "$mpi" ] && echo "$mpi"
done
echo "${debs[0]}"
