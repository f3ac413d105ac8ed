#!/usr/bin/env bash
# Makes the README's pictures of the six reports: builds the report tests, has their picture test
# write each report over a made-up pool as PDF, and turns the first page of each into
# docs/screenshots/report-<template>.png with pdftoppm (poppler-utils).
# Usage: scripts/report_screenshots.sh [build folder, default build/screenshots]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${1:-build/screenshots}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS= -DKESTROVA_SANITIZE=OFF \
  -DKESTROVA_BUILD_TESTS=ON -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_LIBFUZZER=OFF >/dev/null
cmake --build "$build" --target report_tests
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen KESTROVA_REPORT_PICTURE_DIR="$work" \
  "$build/tests/report_tests" --gtest_filter='ReportPictures.*'
mkdir -p docs/screenshots
for pdf in "$work"/*.pdf; do
  name="$(basename "$pdf" .pdf)"
  pdftoppm -r 100 -png -f 1 -l 1 -singlefile "$pdf" "docs/screenshots/report-$name"
done
echo "Pictures in docs/screenshots/report-*.png"
