#!/usr/bin/env bash
# Installs the built program into a temporary staging folder and checks what lands there: the
# program, the launcher (which must create and enter the pool folder), the desktop entry and the
# icon. Usage: install_test.sh <build folder>. Exits 77 (skipped) when the program is not built.
set -euo pipefail
build_dir="$1"
if [[ ! -x "$build_dir/app/kestrova" ]]; then
  echo "the program is not built in $build_dir: skipped"
  exit 77
fi
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build_dir" --prefix /usr/local >/dev/null
root="$stage/usr/local"
fail=0
check() { if ! eval "$2"; then echo "FAILED: $1"; fail=1; else echo "ok: $1"; fi; }
check "the program" '[[ -x "$root/bin/kestrova" ]]'
check "the launcher" '[[ -x "$root/bin/kestrova-launch" ]]'
check "the desktop entry" '[[ -f "$root/share/applications/kestrova.desktop" ]]'
check "the icon" '[[ -f "$root/share/icons/hicolor/scalable/apps/kestrova.svg" ]]'
desktop="$root/share/applications/kestrova.desktop"
check "the entry starts the launcher" 'grep -qx "Exec=kestrova-launch" "$desktop"'
check "the entry is an Office program" 'grep -q "^Categories=.*Office;" "$desktop"'
check "the entry names the icon" 'grep -qx "Icon=kestrova" "$desktop"'
if command -v desktop-file-validate >/dev/null; then
  check "the entry validates" 'desktop-file-validate "$desktop"'
fi
if command -v xmllint >/dev/null; then
  check "the icon is well-formed" 'xmllint --noout "$root/share/icons/hicolor/scalable/apps/kestrova.svg"'
fi
# The launcher creates and enters the pool folder, and starts the program next to it there: a
# stand-in program records where it was started.
fake="$stage/fake"
mkdir -p "$fake"
cp "$root/bin/kestrova-launch" "$fake/"
printf '#!/bin/sh\npwd > "%s/started-in"\n' "$stage" > "$fake/kestrova"
chmod +x "$fake/kestrova"
XDG_DATA_HOME="$stage/data" "$fake/kestrova-launch"
check "the launcher starts in \$XDG_DATA_HOME/kestrova" '[[ "$(cat "$stage/started-in")" == "$stage/data/kestrova" ]]'
env -u XDG_DATA_HOME HOME="$stage/home" "$fake/kestrova-launch"
check "the launcher starts in ~/.local/share/kestrova" '[[ "$(cat "$stage/started-in")" == "$stage/home/.local/share/kestrova" ]]'
if [[ $fail -ne 0 ]]; then echo "1 failed"; exit 1; fi
echo "packaging: all checks passed"
