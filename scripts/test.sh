#!/usr/bin/env bash
# Every test: the host suite on the simulated Windows (with the fault sweep),
# the same under AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz
# target for 20 seconds, then both DLLs built and their end-to-end suites run
# in Wine's installer engine; last a signed release made and checked
# (scripts/test-release.sh).
#
# On every core: CTest runs as many tests side by side as the machine has
# cores (CTEST_PARALLEL_LEVEL), the host suites as one process per suite, the
# fuzz targets as many at a time. The end-to-end suites run in two Wine
# prefixes per tree, one family after another in each, mostly on one core: so
# each mingw tree's suite starts in the background as soon as the tree is built
# (the x86 tree first: its emulated families are the longest chain), the
# release's test beside them, while the host trees and the fuzz targets are
# built and run.
# Build folders are reused as they are (a fresh clone has none). The release's
# test signs the trees' own DLLs and RunAction.exe (scripts/release.sh
# --from-trees): each tree's reproducible.<build> test builds them once more,
# from a copy of the sources in another folder, and compares the bytes.
# Each phase's output goes to build/test-logs/<phase>.log, shown when the
# phase fails (TEST_VERBOSE=1 shows it always), and its time is printed: wall
# seconds and the CPU seconds of the processes it waited for.
#
# --units (or TEST_UNITS=1): first measures the unit, the median wall time of
# three single-core -O2 compiles of GoogleTest's gtest-all.cc, and gives every
# figure in units too, so that runs on machines of other speeds compare; the
# end also gives the whole machine's CPU seconds (/proc/stat) over the run.
set -euo pipefail
cd "$(dirname "$0")/.."
units=${TEST_UNITS:-0}
for argument in "$@"; do
    case $argument in
        --units) units=1 ;;
        *) echo "usage: scripts/test.sh [--units]" >&2; exit 2 ;;
    esac
done
scripts/setup.sh
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
# shellcheck source=test-units.sh
source scripts/test-units.sh
((!units)) || measure_unit "$logs/unit"
machine_before=$(machine_cpu_centiseconds)
started=$SECONDS

# phase <name> <command...>: runs one phase into its log; says how long it took
# and how much CPU its processes used (Wine's server and the services it starts
# are not its children: their share shows only in the machine's total).
phase() {
    local name=$1 begin=$SECONDS status=0
    shift
    (
        code=0
        "$@" || code=$?
        times >"$logs/$name.times"
        exit $code
    ) >"$logs/$name.log" 2>&1 || status=$?
    local took=$((SECONDS - begin)) cpu
    cpu=$(children_cpu_seconds <"$logs/$name.times")
    echo "$took" >"$logs/$name.seconds"
    echo "$cpu" >"$logs/$name.cpu"
    took="$(in_units "$took"), $(in_units "$cpu" cpu) of CPU"
    if [ $status -eq 0 ]; then
        echo "=== $name: passed in $took"
        [ "${TEST_VERBOSE:-0}" = 0 ] || cat "$logs/$name.log"
    else
        echo "=== $name: FAILED in $took (exit code $status; $logs/$name.log):"
        cat "$logs/$name.log"
    fi
    return $status
}
configure_and_build() { cmake --preset "$1" && cmake --build --preset "$1"; }
# The tests of a built tree; a failure lists the failed tests again at the end.
tests_of() { ctest --preset "$1"; }
workflow() { configure_and_build "$1" && tests_of "$1"; }

# In the background: the end-to-end trees and the release's test.
background=()
start_background() {
    local name=$1
    shift
    phase "$name" "$@" >"$logs/$name.summary" 2>&1 &
    background+=("$name:$!")
}
failed=()
for preset in mingw-x86 mingw-x64; do
    if phase "build-$preset" configure_and_build "$preset"; then
        start_background "test-$preset" tests_of "$preset"
    else
        failed+=("build-$preset")
    fi
done
# The release takes both trees' DLLs and checks them in prefixes of its own and
# a copy of each end-to-end driver: it shares no state with the trees' suites.
((${#failed[@]})) || start_background test-release scripts/test-release.sh

for preset in host host-sanitize fuzz; do
    phase "$preset" workflow "$preset" || failed+=("$preset")
done

for job in "${background[@]}"; do
    wait "${job#*:}" || failed+=("${job%%:*}")
    cat "$logs/${job%%:*}.summary"
done

echo "=== scripts/test.sh: $(in_units $((SECONDS - started))) in all;" \
     "the machine's CPU: $(in_units $((($(machine_cpu_centiseconds) - machine_before) / 100)) cpu)"
if ((${#failed[@]})); then
    echo "=== FAILED: ${failed[*]} (logs in $logs/)"
    exit 1
fi
echo "=== every test passed"
