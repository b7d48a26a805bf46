#!/usr/bin/env bash
# Installs the Debian packages Ostrel builds and tests with (when missing) and
# builds everything into build/. Safe to run again: it only redoes what changed.
# --warnings-as-errors (test.sh) makes every compiler warning fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."

configure_options=()
for argument in "$@"; do
  case "$argument" in
    --warnings-as-errors) configure_options+=(-DOSTREL_WARNINGS_AS_ERRORS=ON) ;;
    *)
      echo "unknown option: $argument" >&2
      exit 2
      ;;
  esac
done

package_list=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' scripts/packages.txt)
mapfile -t PACKAGES <<<"$package_list"

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 20)); then
  echo "Node.js 20.19 or newer is needed to build the page (found $(node --version))." >&2
  exit 1
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure_options[@]}" >/dev/null
cmake --build build
