#!/usr/bin/env bash
# Takes the README's pictures of the program's windows: builds the window tests, runs their picture
# tests (every window test with "Pictures" or "Screenshots" in its name) under a virtual X server
# (xvfb-run), each in a temporary pool folder of its own, and saves PNG files into
# docs/screenshots/ (docs/screenshots/200/ for the same windows at 200% scaling).
# Usage: scripts/screenshots.sh [build folder, default build/screenshots]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${1:-build/screenshots}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS= -DKESTROVA_SANITIZE=OFF \
  -DKESTROVA_BUILD_TESTS=ON -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_LIBFUZZER=OFF >/dev/null
cmake --build "$build" --target ui_tests

shoot() {
  local folder="$1" scale="$2" screen="$3"
  mkdir -p "$folder"
  # xvfb-run picks a free display number.
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" KESTROVA_SCREENSHOT_DIR="$PWD/$folder" \
    xvfb-run --auto-servernum --server-args="-screen 0 ${screen}x24" \
    "$build/tests/ui_tests" --gtest_filter='*Pictures*:*Screenshots*:BracketWindowTest.*:*OrganiserFlow*'
}

# The smallest screen the windows are made for, then the same screen at twice the pixel density.
shoot docs/screenshots 1 1366x768
shoot docs/screenshots/200 2 2732x1536
echo "Pictures in docs/screenshots/ and docs/screenshots/200/"
