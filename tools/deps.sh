#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when
# they are missing: as root directly, otherwise through sudo.
#   tools/deps.sh build   compiler, CMake, Ninja, Qt 6, the chart widget, NLopt,
#                         Ceres Solver (least squares), Boost (Sobol sequences),
#                         oneTBB (runs on threads), pybind11 and Python 3's
#                         headers (the Python module)
#   tools/deps.sh package the build's, Open MPI (quillan-mcmc-mpi and its package
#                         quillan-mpi), and what CPack needs for a Debian package
#   tools/deps.sh test    all the above, GoogleTest, Google Benchmark, clang for the
#                         fuzz targets, the package checkers,
#                         GNU parallel, Slurm and munge for the ensemble tests,
#                         Open MPI for quillan-mcmc-mpi and its tests,
#                         and pytest, NumPy, pandas, Matplotlib, emcee, xarray,
#                         netCDF4, tqdm, nbclient and ipykernel for the Python
#                         module's tests and its example notebook
set -euo pipefail

want=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-svg-dev libqcustomplot-dev libgl-dev fonts-dejavu-core libnlopt-cxx-dev libceres-dev libboost-dev libtbb-dev
      pybind11-dev python3-dev)
case "${1:-build}" in
  package) want+=(dpkg-dev file libopenmpi-dev openmpi-bin) ;;
  test) want+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
               dpkg-dev file lintian desktop-file-utils appstream
               parallel slurm-wlm munge ccache libopenmpi-dev openmpi-bin
               python3-pytest python3-numpy python3-pandas python3-matplotlib python3-emcee
               python3-xarray python3-netcdf4 python3-tqdm python3-nbclient python3-nbformat python3-ipykernel) ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "These Debian packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
