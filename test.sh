#!/usr/bin/env bash
# Sets up everything (Debian packages including Chromium, the pinned
# JavaScript libraries), builds, and runs every test with ctest:
#   1. a Release build (build-test/), all tests;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/), all tests;
#   3. a ThreadSanitizer build (build-tsan/) of the concurrent engine's tests.
# Tests run in a network namespace of their own with only loopback, so nothing
# leaves the machine (saved pages name off-site scripts; those fail at once).
# Set VELMORA_QUICK=1 to run only the first stage.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
scripts/setup.sh packages --browser
scripts/setup.sh npm

jobs=$(nproc 2>/dev/null || echo 2)

# Runs a command in a loopback-only network namespace when we may create one.
offline() {
  if unshare --net true 2>/dev/null; then
    unshare --net bash -c 'ip link set lo up && exec "$@"' offline "$@"
  else
    echo "test.sh: kein eigener Netz-Namensraum möglich, Tests laufen im normalen Netz" >&2
    "$@"
  fi
}

status=0
run_stage() {
  local name=$1 dir=$2
  shift 2
  echo "== $name ==" >&2
  if ! offline ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"; then
    status=1
  fi
}

scripts/setup.sh build build-test Release
run_stage "Release" build-test

if [ "${VELMORA_QUICK:-0}" != 1 ]; then
  scripts/setup.sh build build-asan Debug -DVELMORA_SANITIZE=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_stage "AddressSanitizer + UndefinedBehaviorSanitizer" build-asan -LE no_asan

  scripts/setup.sh build build-tsan Debug -DVELMORA_TSAN=ON
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/testing/tsan.supp" \
    run_stage "ThreadSanitizer" build-tsan -L tsan
fi
exit $status
