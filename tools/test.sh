#!/usr/bin/env bash
# Builds Quillan and runs every test: the core and window tests under
# AddressSanitizer and UndefinedBehaviorSanitizer (from one build; the core
# tests one per process, then all of them shuffled in one process), the
# tests of runs on threads under ThreadSanitizer, a short run of every fuzz
# target, a comparison of the runner built with g++ and with clang++ on a
# table of runs, then the normal build with the core and window tests (its
# summary comes last). The wall time of each step is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
jobs=$(nproc)
# ccache (when installed) keeps the compiled objects between runs, also for
# another clone of the repository on the same machine: paths under the
# clone are hashed relative to it.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

steps=()
step_started=$(date +%s)
step_name=""
step() {
  local now
  now=$(date +%s)
  [ -n "$step_name" ] && steps+=("$(printf '%5ds  %s' $((now - step_started)) "$step_name")")
  step_name="$1"
  step_started=$now
  [ -n "$1" ] && echo "== $1 =="
  return 0
}
trap 'step ""; echo "== Wall time of each step =="; printf "%s\n" "${steps[@]}"' EXIT

step "Core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The window tests are built here too: UndefinedBehaviorSanitizer is quiet
# in Qt, and the core is compiled once for both.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLAN_BUILD_UI=ON \
  -DQUILLAN_BUILD_TESTS=ON -DQUILLAN_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
# (the window tests run in one process below; offscreen for their listing)
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE ui
step "The same tests shuffled in one process"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build-asan/tests/core_tests --gtest_shuffle --gtest_brief=1

step "Runs on threads under ThreadSanitizer"
# Only what runs on several threads at once: the batch runner itself,
# contexts side by side, quillan-run --threads, a fit's trial runs, the
# sampler's chains and the posterior's runs under them (all on the batch
# runner's std::threads, whose synchronisation ThreadSanitizer sees).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLAN_BUILD_UI=OFF \
  -DQUILLAN_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target threads_tests mcmc_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/threads_tests \
  --gtest_filter='Batch.*:ThreadsTest.*:RunnerConcurrentTest.*:ThreadedPosteriorTest.*:FitterTest.SameResultsForEveryNumberOfThreads' \
  --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/mcmc_tests --gtest_brief=1

step "Window tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Offscreen Qt runs clean under LeakSanitizer here: no suppressions needed.
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build-asan/tests/ui/ui_tests --gtest_brief=1

if [ -x tools/fuzz.sh ]; then
  step "Fuzz targets, briefly"
  tools/fuzz.sh --smoke
fi

step "Normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLAN_BUILD_UI=ON -DQUILLAN_BUILD_TESTS=ON -DQUILLAN_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"

step "Debian package from this build, checked"
deb=$(tools/package.sh build | tail -n 1)
tools/check-package.sh "$deb"

step "The runner built with clang++ gives what the g++ build gives"
CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLAN_BUILD_UI=OFF \
  -DQUILLAN_BUILD_TESTS=OFF >/dev/null
cmake --build build-clang -j "$jobs" --target quillan-run
tools/compare-builds.sh build/quillan-run build-clang/quillan-run

step "Core and window tests"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs"
