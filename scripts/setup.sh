#!/usr/bin/env bash
# setup.sh LIST...: installs the Debian 12 packages named in the given lists (files of
# scripts/, one package a line) that are not installed yet. run.sh gives packages-run.txt,
# test.sh packages-run.txt and packages-test.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
pkgs=()
for list in "$@"; do
  mapfile -t -O "${#pkgs[@]}" pkgs < <(grep -v -e '^#' -e '^$' "$here/$list")
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
