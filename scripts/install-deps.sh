#!/usr/bin/env bash
# Installs, from Debian's packages, everything that building and testing Kestrova needs.
# Fast and silent when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev
  libsqlite3-dev
  libicu-dev
  clang
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth poppler-utils fonts-dejavu-core desktop-file-utils libxml2-utils
)

# One query for all of them, read by the shell: a query per package takes seconds, and
# scripts/run.sh runs this on every start. dpkg-query fails when it knows a package not at all;
# that package is missing too.
declare -A installed=()
while read -r name status; do
  if [[ "$status" == "install ok installed" ]]; then installed["$name"]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [[ ! -v "installed[$p]" ]]; then missing+=("$p"); fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
