#!/usr/bin/env bash
# Installs the built program into a temporary staging folder and checks what lands there: the
# program, the launcher (which must choose, create and enter the pool folder), the desktop entry,
# the icon and the examples; then installs it for one user of a fresh home, as the README does,
# and checks where it starts. Usage: install_test.sh <build folder>. Exits 77 (skipped) when the
# program is not built. Needs desktop-file-validate and xmllint (scripts/install-deps.sh).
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
check "the entry validates" 'desktop-file-validate "$desktop"'
check "the icon is well-formed" 'xmllint --noout "$root/share/icons/hicolor/scalable/apps/kestrova.svg"'
for example in KVCONFIG.XML KVTEAMS2026.XML; do
  check "the example $example" 'xmllint --noout "$root/share/kestrova/examples/$example"'
done

# The launcher chooses, creates and enters the pool folder, and starts the program next to it
# there: a stand-in program records where it was started. Each case runs with a home of its own.
fake="$stage/fake"
mkdir -p "$fake"
cp "$root/bin/kestrova-launch" "$fake/"
printf '#!/bin/sh\npwd > "%s/started-in"\n' "$stage" > "$fake/kestrova"
chmod +x "$fake/kestrova"
case_number=0
launcher="$fake/kestrova-launch"
# launch <expected folder> [environment assignments...] [-- launcher arguments...]
launch() {
  local expected="$1"
  shift
  local settings=() arguments=()
  while (($#)) && [[ "$1" != "--" ]]; do settings+=("$1"); shift; done
  if (($#)); then shift; arguments=("$@"); fi
  rm -f "$stage/started-in"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOCUMENTS_DIR HOME="$home" "${settings[@]}" \
    "$launcher" "${arguments[@]}" >/dev/null
  [[ -f "$stage/started-in" && "$(cat "$stage/started-in")" == "$expected" && -d "$expected" ]]
}
new_home() {
  case_number=$((case_number + 1))
  home="$stage/home$case_number"
  mkdir -p "$home"
}
# Makes the folder look as the program leaves a pool folder: its tables, in the spelling given.
pool_tables() {
  local folder="$1"
  shift
  mkdir -p "$folder"
  local table
  for table in "$@"; do printf 'table' > "$folder/$table"; done
}

new_home
check "the launcher starts in ~/Documents/Kestrova" 'launch "$home/Documents/Kestrova"'
new_home
mkdir -p "$home/.config"
printf '# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR="$HOME/Dokumente"\n' > "$home/.config/user-dirs.dirs"
check "the launcher starts in Kestrova of the documents folder user-dirs.dirs names" \
  'launch "$home/Dokumente/Kestrova"'
new_home
mkdir -p "$home/config"
printf 'XDG_DOCUMENTS_DIR="%s/Papers"\n' "$home" > "$home/config/user-dirs.dirs"
check "the launcher reads user-dirs.dirs of \$XDG_CONFIG_HOME" \
  'launch "$home/Papers/Kestrova" XDG_CONFIG_HOME="$home/config"'
new_home
check "the launcher starts in Kestrova of \$XDG_DOCUMENTS_DIR" \
  'launch "$home/Docs/Kestrova" XDG_DOCUMENTS_DIR="$home/Docs"'
new_home
mkdir -p "$home/.config"
printf 'XDG_DOCUMENTS_DIR="$HOME/"\n' > "$home/.config/user-dirs.dirs"
check "a documents folder switched off gives ~/Documents/Kestrova" 'launch "$home/Documents/Kestrova"'
# An earlier pool folder is known by the pool's tables in it, whichever letter case the program
# or an upgrade gave their files; the folder alone, or other files in it, do not make a pool.
for tables in "TOURNEYS.DAT PLAYERS.DAT Teams.DAT Picks2.DAT TOURNEYS.IDX" "Tourneys.DAT" "PLAYERS.DAT" "teams.dat" \
  "PICKS2.DAT"; do
  new_home
  # shellcheck disable=SC2086 # the list is split into its file names on purpose
  pool_tables "$home/.local/share/kestrova" $tables
  check "the launcher keeps a pool folder at ~/.local/share/kestrova holding $tables" \
    'launch "$home/.local/share/kestrova"'
done
for others in "" "examples/KVCONFIG.XML" "KVCONFIG.XML KVTEAMS2026.XML kestrova.conf Tourneys.DBK Tourneys.IBK" \
  "TOURNEYS.IDX Picks.TXT"; do
  new_home
  mkdir -p "$home/.local/share/kestrova/examples"
  # shellcheck disable=SC2086
  pool_tables "$home/.local/share/kestrova" $others
  check "a ~/.local/share/kestrova holding only \"$others\" is not taken for a pool folder" \
    'launch "$home/Documents/Kestrova"'
done
new_home
mkdir -p "$home/.local/share/kestrova/TOURNEYS.DAT"
check "a folder named as a table is not taken for a table" 'launch "$home/Documents/Kestrova"'
new_home
pool_tables "$home/data/kestrova" TOURNEYS.DAT PLAYERS.DAT Teams.DAT Picks2.DAT
pool_tables "$home/.local/share/kestrova" TOURNEYS.DAT
check "the launcher keeps a pool folder at \$XDG_DATA_HOME/kestrova" \
  'launch "$home/data/kestrova" XDG_DATA_HOME="$home/data"'
new_home
mkdir -p "$home/data/kestrova"
check "an empty \$XDG_DATA_HOME/kestrova is not taken for a pool folder" \
  'launch "$home/Documents/Kestrova" XDG_DATA_HOME="$home/data"'
new_home
check "without an earlier pool folder \$XDG_DATA_HOME is not used" \
  'launch "$home/Documents/Kestrova" XDG_DATA_HOME="$home/data" && [[ ! -e "$home/data/kestrova" ]]'
new_home
pool_tables "$home/.local/share/kestrova" TOURNEYS.DAT PLAYERS.DAT Teams.DAT Picks2.DAT
check "the launcher starts in the folder given" 'launch "$home/my pool" -- "$home/my pool"'
new_home
rm -f "$stage/started-in"
check "the launcher started by a relative path finds the program" \
  '(cd "$stage" && env -u XDG_DATA_HOME HOME="$home" fake/kestrova-launch >/dev/null) &&
   [[ "$(cat "$stage/started-in")" == "$home/Documents/Kestrova" ]]'
check "the launcher refuses two folders" '! launch "$home/a" -- "$home/a" "$home/b" 2>/dev/null && [[ ! -e "$home/a" ]]'

# Installed for oneself, as the README says: the installed launcher and examples, then a start
# through the installed launcher, with a stand-in in place of the installed program.
# install_for_oneself: installs into $home/.local and makes $launcher the installed one.
install_for_oneself() {
  env -u DESTDIR HOME="$home" cmake --install "$build_dir" --prefix "$home/.local" >/dev/null
  cp "$fake/kestrova" "$home/.local/bin/kestrova"
  launcher="$home/.local/bin/kestrova-launch"
}
new_home
install_for_oneself
check "installed for oneself in a fresh home, the program starts in ~/Documents/Kestrova" \
  '[[ -f "$home/.local/share/kestrova/examples/KVCONFIG.XML" ]] && launch "$home/Documents/Kestrova"'
new_home
pool_tables "$home/Documents/Kestrova" TOURNEYS.DAT PLAYERS.DAT Teams.DAT Picks2.DAT
install_for_oneself
check "installed for oneself after a pool was made, the program starts in that pool" \
  'launch "$home/Documents/Kestrova" && [[ ! -e "$home/.local/share/kestrova/TOURNEYS.DAT" ]]'
new_home
pool_tables "$home/.local/share/kestrova" TOURNEYS.DAT PLAYERS.DAT Teams.DAT Picks2.DAT
install_for_oneself
check "installed for oneself over an earlier pool folder, the program starts in that folder" \
  'launch "$home/.local/share/kestrova" && [[ ! -e "$home/Documents" ]]'
launcher="$fake/kestrova-launch"

if [[ $fail -ne 0 ]]; then echo "1 failed"; exit 1; fi
echo "packaging: all checks passed"
