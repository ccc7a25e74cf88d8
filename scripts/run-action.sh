#!/usr/bin/env bash
# Runs RunAction.exe with its DLL under Wine, so that one action of the
# library is one command away on this machine too.
#
#   scripts/run-action.sh [--x86] [RunAction's options] ACTION [NAME=VALUE]...
#
# for example
#   scripts/run-action.sh --dry-run ConfigureSecurity 'CustomActionData=C:\Program Files\Brennowick\|C:\windows\'
#
# Builds the tree if needed (build/mingw-x64, or build/mingw-x86 with --x86:
# the 32-bit tool and DLL, the product, through the WoW64 route of
# scripts/wow64/), then runs the tool in a 64-bit prefix it keeps in
# build/run-action/<x64|x86>/prefix. Everything after --x86 goes to RunAction
# unchanged; its output and exit code come back (the exit code's low 8 bits:
# 1603 arrives as 67). RUN_ACTION_TIMEOUT limits the tool's run (seconds, 300).
set -uo pipefail
repo=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)
wine64=/usr/lib/wine/wine64
run=$repo/scripts/wow64/run

build=x64
if [ "${1:-}" = --x86 ]; then
    build=x86
    shift
fi
fail() {
    echo "run-action [$build]: $*" >&2
    exit 125
}
[ $# -gt 0 ] || fail "usage: scripts/run-action.sh [--x86] [--dry-run] [--deferred | --immediate] [--answer N] ACTION [NAME=VALUE]... (--help: RunAction's own help)"

[ -x "$wine64" ] || fail "Wine is not installed ($wine64 is missing): run scripts/setup.sh"
if [ "$build" = x86 ]; then
    route=$("$run" true 2>&1) || fail "the 32-bit route does not work here: ${route:-scripts/wow64/run failed} (scripts/setup.sh sets it up)"
fi

tree=$repo/build/mingw-$build
if [ ! -f "$tree/build.ninja" ]; then
    cmake --preset "mingw-$build" >/dev/null || fail "cmake --preset mingw-$build failed"
fi
cmake --build "$tree" --target BrennowickInstallCA RunAction >/dev/null || fail "cmake --build $tree failed"
tool=$tree/Install/BrennowickInstallCA/RunAction.exe

state=$repo/build/run-action/$build
mkdir -p "$state"
export WINEPREFIX=$state/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH

wine_label="run-action [$build]"
# shellcheck source=wine-command.sh
source "$repo/scripts/wine-command.sh"

if [ "$build" = x86 ]; then
    "$repo/scripts/wow64/make-prefix.sh" "$WINEPREFIX" >/dev/null || fail "cannot make the prefix $WINEPREFIX"
elif [ ! -f "$WINEPREFIX/system.reg" ]; then
    WINEARCH=win64 wine 600 "$wine64" wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed in $WINEPREFIX"
    wine 120 wineserver -w || fail "wineserver -w failed"
fi

# Through files: Wine's services, started with the prefix, inherit the
# tool's output and outlive it, so a pipe would not close.
output=$state/output
errors=$state/errors
status=0
wine "${RUN_ACTION_TIMEOUT:-300}" "$wine64" "Z:${tool//\//\\}" "$@" >"$output" 2>"$errors" || status=$?
cat "$output"
cat "$errors" >&2
exit $status
