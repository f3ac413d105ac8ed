#!/usr/bin/env bash
# Installs what is needed and runs every test twice: built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test), and built optimised without them, as users run it
# (build/release; some faults only show with the ordinary allocator, which reuses freed memory at
# once). Each configuration sets every option the tests depend on, whatever an earlier command left
# in its folder, and a build that finds no tests fails. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

# The tests make their files under the temporary folder. Users' folders are often named in
# letters past ASCII, so every run of them puts the temporary files under such a name (a Latin-1
# letter and one outside Windows-1252): a path a test or the program compares or shows in the
# wrong text then fails here. Made before the builds, so that a temporary folder that cannot take
# it fails at once rather than after them; the builds themselves keep the folder they were given.
# The folder goes when the script ends, however it ends.
tests_tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrova tests Café-東.XXXXXX")
trap 'rm -rf -- "$tests_tmp"' EXIT

# The sanitizer build uses clang, which compiles sanitized code in about half the time g++ takes
# (and so puts a second compiler's view on every file); the optimised build uses g++, the compiler
# scripts/run.sh builds the program with. Line tables are all a failure's stack trace needs, and
# cost far less to compile and link than full debugging information. Benchmarks are built where
# they are meant to run, optimised. Both builds treat warnings as errors, so the tree stays
# free of them for every compiler the project builds with.
cmake -S . -B build/test -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DKESTROVA_SANITIZE=ON \
  -DKESTROVA_BUILD_TESTS=ON -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_LIBFUZZER=OFF -DKESTROVA_WERROR=ON
cmake --build build/test --parallel "$jobs"
cmake -S . -B build/release -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS= -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DKESTROVA_SANITIZE=OFF -DKESTROVA_BUILD_TESTS=ON -DKESTROVA_BUILD_BENCH=ON -DKESTROVA_LIBFUZZER=OFF -DKESTROVA_WERROR=ON
cmake --build build/release --parallel "$jobs"

# ctest starts the tests that took longest first, from the times of the build folder's last run; a
# new folder (a clean clone, as CI has) takes them from tests/ctest_costs.txt, or a long suite
# started last would run alone at the end on a machine of few cores. A suite missing from the file
# starts after those in it. `bash scripts/ctest-costs.sh` writes the file anew.
for build in build/test build/release; do
  mkdir -p "$build/Testing/Temporary"
  if [[ ! -f $build/Testing/Temporary/CTestCostData.txt ]]; then
    cp tests/ctest_costs.txt "$build/Testing/Temporary/CTestCostData.txt"
  fi
done

# From here on everything makes its temporary files in it.
export TMPDIR=$tests_tmp

(
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir build/test --output-on-failure --no-tests=error --parallel "$jobs" --timeout 600
)
ctest --test-dir build/release --output-on-failure --no-tests=error --parallel "$jobs" --timeout 600
