#!/usr/bin/env bash
# Sets up everything (Debian packages including Chromium, the pinned
# JavaScript libraries), builds, and runs every test with ctest:
#   1. a Release build (build-test/), all tests;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/),
#      all tests but the end-to-end runs (the fault table runs a subset);
#   3. a ThreadSanitizer build (build-tsan/) of the concurrent engine's tests.
# The sanitizer trees are built one after the other at the lowest priority
# beside the tests, each only with the binaries its stage runs.
# Tests run in a network namespace of their own with only loopback, so nothing
# leaves the machine (saved pages name off-site scripts; those fail at once).
# At the end: the time of every build and stage (wall clock; for a build the
# CPU seconds it used, for a test stage how busy the whole machine was) and
# each stage's ten slowest tests.
#
#   VELMORA_QUICK=1      only the Release stage
#   VELMORA_TEST_JOBS=N  tests run at once per stage (default: cores + 2)
#   extra arguments go to every stage's ctest, e.g. ./test.sh -R FetchTest
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
# The machine's busy and total CPU ticks since boot, all processes.
cpu_ticks() {
  awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9; exit }' /proc/stat
}

# How busy the machine was since the ticks given, in per cent of all cores.
busy_since() {  # busy total
  local b t
  read -r b t < <(cpu_ticks)
  if [ "$t" -gt "$2" ]; then echo "$((100 * (b - $1) / (t - $2)))"; else echo 0; fi
}

t_start=$SECONDS
read -r busy_start ticks_start < <(cpu_ticks)
scripts/setup.sh packages --browser
scripts/setup.sh npm
t_setup=$((SECONDS - t_start))

cores=$(nproc 2>/dev/null || echo 2)
# testing/resources.json lets at most two tests with a browser run at once
# (a fault entry takes both: it runs two cases at a time); the other slots go
# to the many tests without a browser.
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

# The CPU seconds of the children in the output of `times`.
cpu_seconds() {  # file
  awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); n += a[1] * 60 + a[2] } printf "%d\n", n }' "$1"
}

# Runs a command and writes the CPU seconds (user + system) that it and the
# descendants that were waited for used to FILE; returns the command's status.
# Right for a build; for tests far too low, as the browser's processes end as
# orphans and are not counted: there the machine's busy share tells more.
with_cpu() {  # file command...
  local file=$1
  shift
  (
    rc=0
    "$@" || rc=$?
    times >"$file.times"  # in this shell: a pipe would run it in a child without children
    cpu_seconds "$file.times" >"$file"
    exit $rc
  )
}

timed_build() {  # name dir type target [cmake args...]
  local name=$1 dir=$2 type=$3 target=$4 t0=$SECONDS
  shift 4
  with_cpu "$times_dir/cpu-build-$name" ${NICE:-} scripts/setup.sh build "$dir" "$type" --target "$target" "$@" || return 1
  echo "$((SECONDS - t0))" >"$times_dir/build-$name"
}

# "label   123 s" or, with CPU seconds, "label   123 s   CPU 456 s".
line() {  # label seconds [cpu-seconds]
  if [ -n "${3:-}" ]; then
    printf '%-46s %5d s   CPU %5d s' "$1" "$2" "$3"
  else
    printf '%-46s %5d s' "$1" "$2"
  fi
}

# "label   123 s   Maschine 97 % belegt".
busy_line() {  # label seconds per-cent
  printf '%-46s %5d s   Maschine %3d %% belegt' "$1" "$2" "$3"
}

status=0
run_stage() {  # name dir [ctest args...]
  local name=$1 dir=$2 t0=$SECONDS junit="$times_dir/$2.xml" b0 c0
  shift 2
  echo "== $name ==" >&2
  read -r b0 c0 < <(cpu_ticks)
  if ! offline ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
         --resource-spec-file "$here/testing/resources.json" --output-junit "$junit" "$@"; then
    status=1
  fi
  local took=$((SECONDS - t0))
  summary+=("$(busy_line "Tests $name" "$took" "$(busy_since "$b0" "$c0")")")
  if [ -s "$junit" ]; then
    summary+=("$(python3 testing/slowest.py "$junit" 10)")
  fi
}

# Only what the tests run: the benchmarks are built where they are run
# (README); the package test's CPack need not build them either.
timed_build release build-test Release tests -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
summary+=("$(line "Pakete und npm" "$t_setup")")
summary+=("$(line "Bauen Release (build-test)" "$(cat "$times_dir/build-release")" "$(cat "$times_dir/cpu-build-release")")")

# The sanitizer trees are built in the background at the lowest priority,
# so that they only take what the running tests leave idle, and one after
# the other: the AddressSanitizer tree first, as its stage runs next; the
# ThreadSanitizer tree then has the time the AddressSanitizer stage leaves.
build_sanitizer_trees() {
  local rc=0
  (NICE="nice -n 19" timed_build asan build-asan Debug tests -DVELMORA_SANITIZE=ON) >"$times_dir/build-asan.log" 2>&1 || rc=$?
  echo "$rc" >"$times_dir/done-asan"
  rc=0
  (NICE="nice -n 19" timed_build tsan build-tsan Debug tests_tsan -DVELMORA_TSAN=ON) >"$times_dir/build-tsan.log" 2>&1 || rc=$?
  echo "$rc" >"$times_dir/done-tsan"
}

# Waits for one background build; its output when it failed.
wait_build() {  # name label
  local t0=$SECONDS
  while [ ! -s "$times_dir/done-$1" ] && kill -0 "$builder" 2>/dev/null; do
    sleep 1
  done
  if [ "$(cat "$times_dir/done-$1" 2>/dev/null)" != 0 ]; then
    cat "$times_dir/build-$1.log" >&2
    echo "test.sh: der Build $2 ist fehlgeschlagen" >&2
    exit 1
  fi
  summary+=("$(line "Bauen $2 (im Hintergrund)" "$(cat "$times_dir/build-$1")" "$(cat "$times_dir/cpu-build-$1")")")
  summary+=("$(line "Warten auf den Build $2" "$((SECONDS - t0))")")
}

if [ "$quick" != 1 ]; then
  build_sanitizer_trees &
  builder=$!
fi

run_stage "Release" build-test "$@"

if [ "$quick" != 1 ]; then
  wait_build asan "ASan (build-asan)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_stage "AddressSanitizer + UndefinedBehaviorSanitizer" build-asan -LE no_asan "$@"

  wait_build tsan "TSan (build-tsan)"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/testing/tsan.supp" \
    run_stage "ThreadSanitizer" build-tsan -L tsan "$@"
  wait "$builder"
fi

{
  echo
  echo "━━ Zeiten ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━"
  printf '%s\n' "${summary[@]}"
  busy_line "Gesamt" "$((SECONDS - t_start))" "$(busy_since "$busy_start" "$ticks_start")"
  echo
} >&2
exit $status
