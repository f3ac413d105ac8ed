#!/usr/bin/env bash
# Installs what is needed, builds Kestrova and starts it in the user's pool folder
# ($XDG_DATA_HOME/kestrova, else ~/.local/share/kestrova), creating that folder first. The program
# keeps its tables and its settings file "kestrova.conf" there.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
cd "$source_dir"
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF
cmake --build build/release --target kestrova

data_home="${XDG_DATA_HOME:-}"
if [[ -z "$data_home" ]]; then data_home="$HOME/.local/share"; fi
pool_folder="$data_home/kestrova"
mkdir -p "$pool_folder"
cd "$pool_folder"
exec "$source_dir/build/release/app/kestrova"
