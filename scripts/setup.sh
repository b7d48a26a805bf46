#!/usr/bin/env bash
# Installs the Debian packages Ostrel builds and tests with (when missing) and
# builds everything into build/. Safe to run again: it only redoes what changed.
# --warnings-as-errors (test.sh) makes every compiler warning fail the build;
# --release (test.sh) makes it the build a packager makes (-O3, no debug
# information) instead of RelWithDebInfo; --packages-only stops before the
# build. The compilers run through ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

configure_options=()
build_type=RelWithDebInfo
packages_only=0
for argument in "$@"; do
  case "$argument" in
    --warnings-as-errors) configure_options+=(-DOSTREL_WARNINGS_AS_ERRORS=ON) ;;
    --release) build_type=Release ;;
    --packages-only) packages_only=1 ;;
    *)
      echo "unknown option: $argument" >&2
      exit 2
      ;;
  esac
done

package_list=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' scripts/packages.txt)
mapfile -t PACKAGES <<<"$package_list"

# One query for all of them: a query a package took seconds on a loaded machine.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null | awk '/ install ok installed$/ { print $1 }' || true)
missing=()
for package in "${PACKAGES[@]}"; do
  grep -qxF -- "$package" <<<"$installed" || missing+=("$package")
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

((packages_only == 0)) || exit 0

if command -v ccache >/dev/null 2>&1; then
  configure_options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${configure_options[@]}" >/dev/null
cmake --build build
