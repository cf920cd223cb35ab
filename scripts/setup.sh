#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs what is missing (Debian
# packages, the pinned npm libraries) and configures + builds one build
# directory. Idempotent and quick when everything is in place.
#
#   scripts/setup.sh packages [--browser]   install missing Debian packages
#   scripts/setup.sh npm                    install the pinned JavaScript libraries
#   scripts/setup.sh build DIR TYPE [--target T] [cmake args...]
#                                           (T: what to build, default all)
set -euo pipefail
cd "$(dirname "$0")/.."

# publicsuffix: the Public Suffix List file libpsl reads before its built-in
# copy (only recommended by libpsl5, and recommendations are not installed).
base_packages=(g++ cmake ninja-build pkg-config dpkg-dev libcurl4-openssl-dev nlohmann-json3-dev
               libre2-dev libcpp-httplib-dev libutf8proc-dev libmd4c-dev libpsl-dev libidn2-dev publicsuffix libgtest-dev libgmock-dev nodejs ca-certificates)
# The browser: the headless shell is what runs (see settings::ChromePath),
# chromium the fallback when CHROME_PATH names it or the shell is missing.
test_packages=(chromium chromium-headless-shell iproute2 util-linux python3 mandoc)

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

install_packages() {
  local want=("${base_packages[@]}")
  [ "${1:-}" = "--browser" ] && want+=("${test_packages[@]}")
  command -v npm >/dev/null 2>&1 || want+=(npm)
  local miss
  miss=$(missing_packages "${want[@]}")
  [ -z "$miss" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "setup: es fehlen Debian-Pakete, bitte als root ausführen: apt-get install $miss" >&2
    exit 1
  fi
  echo "setup: installiere $(echo $miss)" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $miss >/dev/null
}

install_npm() {
  [ -f package-lock.json ] || return 0
  # node_modules/.package-lock.json is npm's record of what it installed; when
  # it matches the lock file nothing needs to be done.
  if [ -f node_modules/.package-lock.json ] && [ node_modules/.package-lock.json -nt package-lock.json ]; then
    return 0
  fi
  echo "setup: installiere JavaScript-Bibliotheken (npm ci)" >&2
  # Optional packages (pdfjs-dist's canvas for Node) are never embedded.
  npm ci --no-audit --no-fund --ignore-scripts --omit=optional --loglevel=error >&2
}

build() {
  local dir=$1 type=$2 target=all
  shift 2
  if [ "${1:-}" = "--target" ]; then
    target=$2
    shift 2
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  fi
  # Quiet when all is built; the compiler's output only when the build fails.
  local log
  log=$(mktemp)
  ninja -C "$dir" -n "$target" 2>/dev/null | grep -q "no work to do" ||
    echo "setup: baue $dir (beim ersten Mal einige Minuten)" >&2
  if ! ninja -C "$dir" "$target" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup: bauen in $dir fehlgeschlagen" >&2
    exit 1
  fi
  grep -q "no work to do" "$log" || echo "setup: $dir gebaut" >&2
  rm -f "$log"
}

case "${1:-}" in
  packages) shift; install_packages "$@" ;;
  npm) install_npm ;;
  build) shift; build "$@" ;;
  *) echo "usage: $0 packages|npm|build" >&2; exit 2 ;;
esac
