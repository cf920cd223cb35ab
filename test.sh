#!/usr/bin/env bash
# Sets up everything (Debian packages including Chromium, the pinned
# JavaScript libraries), builds, and runs every test with ctest:
#   1. a Release build (build-test/), all tests;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/),
#      all tests but the end-to-end runs (the fault table runs a subset);
#   3. a ThreadSanitizer build (build-tsan/) of the concurrent engine's tests.
# The sanitizer trees are built at low priority while the Release tests run
# (most of those wait for a browser, a fake or a time limit), each only with
# the binaries its stage runs.
# Tests run in a network namespace of their own with only loopback, so nothing
# leaves the machine (saved pages name off-site scripts; those fail at once).
# At the end: the time of every build and stage and each stage's ten slowest
# tests.
#
#   VELMORA_QUICK=1      only the Release stage
#   VELMORA_TEST_JOBS=N  tests run at once per stage (default: cores + 2)
#   extra arguments go to every stage's ctest, e.g. ./test.sh -R FetchTest
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
t_start=$SECONDS
scripts/setup.sh packages --browser
scripts/setup.sh npm
t_setup=$((SECONDS - t_start))

cores=$(nproc 2>/dev/null || echo 2)
# Browsers are CPU-bound: testing/resources.json lets at most two browser
# tests run at once (an end-to-end run or a fault entry takes both); the
# other slots go to the many tests without a browser.
jobs=${VELMORA_TEST_JOBS:-$((cores + 2))}
quick=${VELMORA_QUICK:-0}
summary=()  # lines of the closing summary
times_dir=$(mktemp -d)
trap 'rm -rf "$times_dir"' EXIT

# Runs a command in a loopback-only network namespace when we may create one.
offline() {
  if unshare --net true 2>/dev/null; then
    unshare --net bash -c 'ip link set lo up && exec "$@"' offline "$@"
  else
    echo "test.sh: kein eigener Netz-Namensraum möglich, Tests laufen im normalen Netz" >&2
    "$@"
  fi
}

timed_build() {  # name dir type target [cmake args...]
  local name=$1 dir=$2 type=$3 target=$4 t0=$SECONDS
  shift 4
  ${NICE:-} scripts/setup.sh build "$dir" "$type" --target "$target" "$@" || return 1
  echo "$((SECONDS - t0))" >"$times_dir/build-$name"
}

status=0
run_stage() {  # name dir [ctest args...]
  local name=$1 dir=$2 t0=$SECONDS junit="$times_dir/$2.xml"
  shift 2
  echo "== $name ==" >&2
  if ! offline ctest --test-dir "$dir" --output-on-failure -j "$jobs" --resource-spec-file "$here/testing/resources.json" \
         --output-junit "$junit" "$@"; then
    status=1
  fi
  local took=$((SECONDS - t0))
  summary+=("$(printf '%-46s %5d s' "Tests $name" "$took")")
  if [ -s "$junit" ]; then
    summary+=("$(python3 testing/slowest.py "$junit" 10)")
  fi
}

timed_build release build-test Release all
summary+=("$(printf '%-46s %5d s' "Pakete und npm" "$t_setup")")
summary+=("$(printf '%-46s %5d s' "Bauen Release (build-test)" "$(cat "$times_dir/build-release")")")

sanitizer_builds=
if [ "$quick" != 1 ]; then
  # The sanitizer trees are built while the Release tests run, at the lowest
  # priority, so that they only take what the tests leave idle.
  (
    NICE="nice -n 19"
    timed_build asan build-asan Debug tests -DVELMORA_SANITIZE=ON &&
      timed_build tsan build-tsan Debug tests_tsan -DVELMORA_TSAN=ON
  ) >"$times_dir/sanitizer-builds.log" 2>&1 &
  sanitizer_builds=$!
fi

run_stage "Release" build-test "$@"

if [ "$quick" != 1 ]; then
  t0=$SECONDS
  if ! wait "$sanitizer_builds"; then
    cat "$times_dir/sanitizer-builds.log" >&2
    echo "test.sh: die Sanitizer-Builds sind fehlgeschlagen" >&2
    exit 1
  fi
  grep -v '^setup: .* gebaut$' "$times_dir/sanitizer-builds.log" >&2 || true
  summary+=("$(printf '%-46s %5d s' "Bauen ASan (build-asan, neben Release-Tests)" "$(cat "$times_dir/build-asan")")")
  summary+=("$(printf '%-46s %5d s' "Bauen TSan (build-tsan, neben Release-Tests)" "$(cat "$times_dir/build-tsan")")")
  summary+=("$(printf '%-46s %5d s' "Warten auf die Sanitizer-Builds" "$((SECONDS - t0))")")

  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_stage "AddressSanitizer + UndefinedBehaviorSanitizer" build-asan -LE no_asan "$@"

  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/testing/tsan.supp" \
    run_stage "ThreadSanitizer" build-tsan -L tsan "$@"
fi

{
  echo
  echo "━━ Zeiten ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━"
  printf '%s\n' "${summary[@]}"
  printf '%-46s %5d s\n' "Gesamt" "$((SECONDS - t_start))"
} >&2
exit $status
