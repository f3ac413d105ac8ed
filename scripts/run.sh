#!/usr/bin/env bash
# Installs what is needed, builds Kestrova in build/program (a folder of its own, optimised, without
# tests) and starts it through its launcher in the pool folder, creating that folder first:
# "Kestrova" in the user's documents folder, an earlier pool folder at $XDG_DATA_HOME/kestrova while
# it holds the pool's tables, or the folder given (the launcher chooses).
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
# Optimised as the test command's optimised build is (-O2), whose build treats every warning as an
# error: so the program builds here without a warning too.
options=(CMAKE_BUILD_TYPE=Release CMAKE_CXX_FLAGS= "CMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" KESTROVA_SANITIZE=OFF
  KESTROVA_BUILD_TESTS=OFF KESTROVA_BUILD_BENCH=OFF KESTROVA_LIBFUZZER=OFF)

# True when the build folder has no cache or build files yet (a first run, or one whose configure
# step failed), or its cache holds another value for one of the options. Otherwise the configure
# step, which takes seconds, is left out: the build runs it by itself when a CMakeLists.txt has
# changed. The cache is searched once for all the options: a process per option, or the shell
# reading the whole cache, costs more than the rest of a start.
needs_configure() {
  local cache="$build/CMakeCache.txt" line option names=""
  [[ -f "$cache" && -f "$build/build.ninja" ]] || return 0
  for option in "${options[@]}"; do names+="${names:+|}${option%%=*}"; done
  local -A cached=()
  # A cache line is NAME:TYPE=VALUE.
  while IFS= read -r line; do
    [[ "$line" =~ ^([A-Za-z0-9_]+):[^=]*=(.*)$ ]] && cached["${BASH_REMATCH[1]}"]="${BASH_REMATCH[2]}"
  done < <(grep -E "^($names):" "$cache" || true)
  for option in "${options[@]}"; do
    [[ -v "cached[${option%%=*}]" && "${cached[${option%%=*}]}" == "${option#*=}" ]] || return 0
  done
  return 1
}

if needs_configure; then
  cmake -S . -B "$build" -G Ninja "${options[@]/#/-D}"
fi
# Ninja itself rather than through cmake --build, which starts one more cmake: the folder is a
# Ninja one, as configured above or as build.ninja in it shows.
ninja -C "$build" kestrova
# The launcher is copied beside the program by the build, as it is installed beside it.
exec "$source_dir/$build/app/kestrova-launch" "$@"
