#!/usr/bin/env bash
# Installs what is needed, builds Kestrova and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF
cmake --build build/release --target kestrova
exec ./build/release/app/kestrova "$@"
