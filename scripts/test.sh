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
# Build folders are reused as they are (a fresh clone has none); the
# release's own builds start from empty folders (scripts/release.sh).
# Each phase's output goes to build/test-logs/<phase>.log, shown when the
# phase fails (TEST_VERBOSE=1 shows it always), and its time is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
started=$SECONDS

# phase <name> <command...>: runs one phase into its log; says how long it took.
phase() {
    local name=$1 begin=$SECONDS status=0
    shift
    "$@" >"$logs/$name.log" 2>&1 || status=$?
    local took=$((SECONDS - begin))
    echo "$took" >"$logs/$name.seconds"
    if [ $status -eq 0 ]; then
        echo "=== $name: passed in $took s"
        [ "${TEST_VERBOSE:-0}" = 0 ] || cat "$logs/$name.log"
    else
        echo "=== $name: FAILED in $took s (exit code $status; $logs/$name.log):"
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
# The release builds both DLLs again in folders of its own and checks them in
# prefixes of its own: it shares nothing with the trees' suites.
((${#failed[@]})) || start_background test-release scripts/test-release.sh

for preset in host host-sanitize fuzz; do
    phase "$preset" workflow "$preset" || failed+=("$preset")
done

for job in "${background[@]}"; do
    wait "${job#*:}" || failed+=("${job%%:*}")
    cat "$logs/${job%%:*}.summary"
done

echo "=== scripts/test.sh: $((SECONDS - started)) s in all"
if ((${#failed[@]})); then
    echo "=== FAILED: ${failed[*]} (logs in $logs/)"
    exit 1
fi
echo "=== every test passed"
