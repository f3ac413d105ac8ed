#!/usr/bin/env bash
# Installs what is needed, builds Kestrova in build/program (a folder of its own, optimised, without
# tests) and starts it through its launcher in the pool folder, creating that folder first:
# "Kestrova" in the user's documents folder, an earlier pool folder at $XDG_DATA_HOME/kestrova while
# it exists, or the folder given.
# Usage: scripts/run.sh [pool folder]
set -euo pipefail
if (($# > 1)); then
  echo "Usage: scripts/run.sh [pool folder]" >&2
  exit 2
fi
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
cd "$source_dir"
bash scripts/install-deps.sh
build=build/program
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS= -DKESTROVA_SANITIZE=OFF \
  -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_LIBFUZZER=OFF
cmake --build "$build" --target kestrova
# The launcher is copied beside the program by the build, as it is installed beside it.
exec "$source_dir/$build/app/kestrova-launch" "$@"
