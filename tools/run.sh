#!/usr/bin/env bash
# Builds Quillan and starts the desktop program. Without a display it says
# so and runs the bundled examples through the headless runner instead.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLAN_BUILD_UI=ON -DQUILLAN_BUILD_TESTS=OFF >/dev/null
cmake --build build

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
  exec build/src/ui/quillan
fi

out="${TMPDIR:-/tmp}/quillan-forest.out"
echo "No display is available, so the desktop program cannot open its windows."
echo "Running the bundled examples with the headless runner instead:"
echo "  build/quillan-run examples/forest.par examples/forest.drr $out --stop 300"
build/quillan-run examples/forest.par examples/forest.drr "$out" --stop 300
echo "First rows of $out (time, CO2, N deposition, P inputs, temperature, plant C, ...):"
sed -n '3,6p' "$out" | cut -d, -f1-7
echo "..."
tail -n 1 "$out" | cut -d, -f1-7
