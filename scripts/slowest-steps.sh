#!/usr/bin/env bash
# Prints the slowest steps of a build from ninja's log, with the total of all steps, so that a
# heavy new source file shows before it slows every build down.
#   bash scripts/slowest-steps.sh [build folder] [how many]    (defaults: build/test, 25)
# Times are wall-clock seconds of each step as ninja ran it; steps that ran side by side on a
# busy machine each take longer than alone, so compare steps of one build with each other.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
count=${2:-25}
log=$build/.ninja_log
if [[ ! -f $log ]]; then
  echo "No ninja log in $build: build it first." >&2
  exit 1
fi
# A step rebuilt later appears again further down the log; the last line of each output counts.
awk -v count="$count" '
  /^#/ { next }
  { seconds[$4] = ($2 - $1) / 1000 }
  END {
    for (output in seconds) {
      total += seconds[output]; steps++
      printf "%9.1f  %s\n", seconds[output], output | "sort -rn | head -n " count
    }
    close("sort -rn | head -n " count)
    printf "%9.1f  in all, %d steps\n", total, steps
  }' "$log"
