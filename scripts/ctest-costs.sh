#!/usr/bin/env bash
# Writes tests/ctest_costs.txt from the test times of the last run in a build folder (build/test by
# default, the slower of the two builds), longest first: scripts/test.sh gives it to ctest in a
# new build folder, so that the long suites start first. Run it after a run of every test, when
# suites were added or have grown.
#   bash scripts/ctest-costs.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
costs=$build/Testing/Temporary/CTestCostData.txt
if [[ ! -f $costs ]]; then
  echo "No test times in $build: run its tests first." >&2
  exit 1
fi
# Only the tests the folder has now; the times of tests that are gone stay out.
ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' |
  awk 'NR == FNR { present[$1] = 1; next }
       /^---/ { exit }
       ($1 in present) { printf "%s 1 %.1f\n", $1, $3 }' - "$costs" |
  sort -k3 -g -r > tests/ctest_costs.txt
echo "tests/ctest_costs.txt: $(wc -l < tests/ctest_costs.txt) tests"
