#!/usr/bin/env bash
# Builds Quillan and runs every test: the core tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, a short run of every fuzz target, then the
# normal build with the core and window tests (its summary comes last).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
jobs=$(nproc)

echo "== Core tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLAN_BUILD_UI=OFF \
  -DQUILLAN_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -x tools/fuzz.sh ]; then
  echo "== Fuzz targets, briefly =="
  tools/fuzz.sh --smoke
fi

echo "== Normal build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLAN_BUILD_UI=ON -DQUILLAN_BUILD_TESTS=ON -DQUILLAN_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"

echo "== Debian package from this build, checked =="
deb=$(tools/package.sh build | tail -n 1)
tools/check-package.sh "$deb"

echo "== Core, window and packaging tests =="
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs"

