#!/bin/bash
# Runs the end-to-end driver under Wine for CTest (see README.md).
#
#   run-e2e.sh prefix  <x64|x86> <prefix>                            a fresh prefix, its wineserver kept running
#   run-e2e.sh family  <x64|x86> <prefix> <driver.exe> <dll> <family>   one family, each language in its own process
#   run-e2e.sh deferred <x64|x86> <prefix> <recorder.exe> <machine.msi> <package.msi>
#                                                                    the DeferredRuns packages through msiexec
#   run-e2e.sh tooloutput <x64|x86> <prefix> <standin.exe> <service.exe> <ToolOutput.msi>
#                                                                    the tools' output in msiexec's log
#   run-e2e.sh machinestate <x64|x86> <prefix> <standin.exe> <service.exe> <dll> <MachineState.wxs>
#                                                                    a failed installation rolled back, a successful one
#   run-e2e.sh cancelandlimit <x64|x86> <prefix> <frontend.exe> <standin.exe> <service.exe> <dll> <MachineState.wxs>
#                                                                    Cancel, the tools' time limit and the action data,
#                                                                    through the tests' own front end
#   run-e2e.sh cleanup <x64|x86> <prefix>                            stops the wineserver, removes the prefix
#   run-e2e.sh package <x64|x86> <package.wxs> <dll> <package.msi>   builds a package around the DLL with wixl
#   run-e2e.sh package-refused <x64|x86> <package.wxs> <dll> <text>  wixl must refuse the package, naming <text>
#   run-e2e.sh include <x64|x86> <prefix> <package.msi> <pool-package.msi> <recorder.exe>
#                                                                    installs and removes the include's packages
#                                                                    under each IIS version of its table
#   run-e2e.sh runaction <x64|x86> <prefix> <RunAction.exe> <dll> <recorder.exe> <module.def> <package.msi>
#                        <unobserved.dll> <planted msi.dll> <unreadable-token advapi32.dll> <look-up.dll>
#                        <delay-loaded.dll> <folder of StartsWith*.dll>
#                                                                    RunAction's cases (Install/RunAction/e2e-cases.sh)
#
# x64 runs Wine natively; x86 runs every Wine command through
# scripts/wow64/run (32-bit Windows through qemu-i386). Every Wine command is
# guarded by a timeout (E2E_TIMEOUT seconds for a driver run). A machine that
# lacks Wine or the 32-bit route fails here with the package to install.
set -uo pipefail

repo=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../.." && pwd)
command=${1:-}
build=${2:-}
prefix=${3:-}
wine64=/usr/lib/wine/wine64

fail() {
    echo "e2e [$build]: FAILED: $*" >&2
    exit 1
}

case $build in
    x64 | x86) ;;
    *) fail "usage: run-e2e.sh prefix|family|cleanup x64|x86 <prefix> ..." ;;
esac
[ -n "$prefix" ] || fail "no prefix folder given"

# The package that holds only a directory and the library's include, built
# around the tree's DLL (wixl takes the DLL by a relative path only).
if [ "$command" = package ]; then
    source=$prefix dll=${4:-} output=${5:-}
    [ -f "$source" ] && [ -f "$dll" ] && [ -n "$output" ] || fail "usage: run-e2e.sh package $build <package.wxs> <dll> <package.msi>"
    command -v wixl >/dev/null || fail "wixl is not installed (Debian package wixl; scripts/setup.sh installs it)"
    rm -f "$output"
    (cd "$(dirname "$dll")" && wixl -a "$build" -D BrennowickInstallCADll="$(basename "$dll")" -o "$output" "$source") \
        || fail "wixl could not build $(basename "$source") with the include"
    # shellcheck source=rollback-types.sh
    source "$repo/Install/WineTests/rollback-types.sh"
    fix_rollback_types "$output" || fail "the rollback and commit types could not be set in $output"
    echo "e2e [$build]: built $output"
    exit 0
fi
# A package that must not build: wixl fails and its message names `needle`.
if [ "$command" = package-refused ]; then
    source=$prefix dll=${4:-} needle=${5:-}
    [ -f "$source" ] && [ -f "$dll" ] && [ -n "$needle" ] || fail "usage: run-e2e.sh package-refused $build <package.wxs> <dll> <text>"
    command -v wixl >/dev/null || fail "wixl is not installed (Debian package wixl; scripts/setup.sh installs it)"
    output=$(mktemp -d)
    trap 'rm -rf "$output"' EXIT
    status=0
    message=$(cd "$(dirname "$dll")" && wixl -a "$build" -D BrennowickInstallCADll="$(basename "$dll")" \
        -o "$output/refused.msi" "$source" 2>&1) || status=$?
    [ $status -ne 0 ] || fail "wixl built $(basename "$source"), which it must refuse"
    [ ! -e "$output/refused.msi" ] || fail "wixl failed on $(basename "$source") but left a package"
    grep -qF -- "$needle" <<<"$message" || fail "wixl refused $(basename "$source") without naming $needle: $message"
    echo "e2e [$build]: wixl refuses $(basename "$source"): $(grep -F -- "$needle" <<<"$message" | head -n 1)"
    exit 0
fi

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# What Wine says in the logs that a family keeps of its runs: its errors, and
# which file (or builtin module) each process loaded.
wine_log_channels=-all,err+all,+loaddll
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH

[ -x "$wine64" ] || fail "Wine is not installed: $wine64 is missing (Debian packages wine and wine64; scripts/setup.sh installs them)"
if [ "$build" = x86 ]; then
    [ -x /usr/lib/wine/wine ] \
        || fail "the 32-bit Wine loader /usr/lib/wine/wine is missing (Debian package wine32:i386; scripts/wow64/setup.sh installs it)"
    [ -x "$repo/scripts/wow64/run" ] || fail "scripts/wow64/run is missing: the 32-bit route is not in this tree"
    route=$("$repo/scripts/wow64/run" true 2>&1) \
        || fail "the 32-bit route does not work here: ${route:-scripts/wow64/run failed} (scripts/wow64/setup.sh sets it up: wine32:i386 and qemu-i386 from bookworm-backports)"
fi

# wine <seconds> <command...>: one Wine command, through the wrapper for x86.
wine_label="e2e [$build]"
# shellcheck source=../../scripts/wine-command.sh
source "$repo/scripts/wine-command.sh"

# A Windows path of a Unix one, through the Z: drive of every new prefix.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

stop_wineserver() {
    [ -f "$prefix/system.reg" ] && wine 60 wineserver -k >/dev/null 2>&1
    return 0
}

# msiexec_family_inputs <usage of the three inputs> <arguments of run-e2e.sh...>:
# an msiexec family's three files and the prefix exist.
msiexec_family_inputs() {
    [ $# -eq 7 ] || fail "usage: run-e2e.sh $command $build <prefix> $1"
    for file in "$5" "$6" "$7"; do
        [ -f "$file" ] || fail "$file is missing (the tree builds it)"
    done
    [ -f "$prefix/system.reg" ] || fail "no prefix in $prefix: the test e2e.$build.prefix makes it"
}

case $command in
prefix)
    started=$(date +%s)
    stop_wineserver
    rm -rf "$prefix"
    if [ "$build" = x86 ]; then
        "$repo/scripts/wow64/make-prefix.sh" "$prefix" || fail "cannot make a 64-bit prefix with a 32-bit side in $prefix"
    else
        WINEARCH=win64 wine 600 "$wine64" wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed in $prefix"
        wine 120 wineserver -w || fail "wineserver -w failed"
    fi
    # Kept running for the families, so that each driver starts in a warm prefix.
    wine 60 wineserver -p </dev/null >/dev/null 2>&1 || fail "cannot start wineserver for $prefix"
    echo "e2e [$build]: prefix $prefix ready in $(($(date +%s) - started)) s"
    ;;
family)
    driver=${4:-}
    dll=${5:-}
    family=${6:-}
    [ -f "$driver" ] && [ -f "$dll" ] && [ -n "$family" ] || fail "usage: run-e2e.sh family $build <prefix> <driver.exe> <dll> <family>"
    [ -f "$prefix/system.reg" ] || fail "no prefix in $prefix: the test e2e.$build.prefix makes it"
    [ -f "$(dirname "$driver")/Session.msi" ] || fail "$(dirname "$driver")/Session.msi is missing (wixl builds it)"
    limit=${E2E_TIMEOUT:-900}
    # Output goes through a file: Wine's services, started by the first
    # process, inherit it and live on with the prefix's wineserver, so a pipe
    # would never close. Wine's own messages (its errors and which file each
    # module was loaded from) go to a log of the run in e2e-logs/ beside the
    # driver, where the driver also keeps the starts of a failing case's tools.
    # A run stopped half-way (a timeout, an interrupt) can leave a copy of the
    # recorder beside the driver, standing in for cacls or net, where a later
    # case that wants no such tool would start it: such copies go first.
    recorder=$(dirname "$driver")/BrennowickRecorder.exe
    for file in "$(dirname "$driver")"/*.exe; do
        [ "$file" = "$recorder" ] || ! cmp -s "$file" "$recorder" || rm -f "$file"
    done
    logs=$(dirname "$driver")/e2e-logs
    mkdir -p "$logs"
    rm -f "$logs/$family".*
    output=$(mktemp)
    trap 'rm -f "$output"' EXIT
    status=0
    WINEDEBUG=$wine_log_channels wine "$limit" "$wine64" "$driver" --dll "$(windows_path "$dll")" --family "$family" \
        >"$output" 2>"$logs/$family.wine.log" || status=$?
    cat "$output"
    # The driver names the languages whose cases need a process of their own.
    for language in $(sed -n 's/^languages of their own: //p' "$output" | tr -d '\r'); do
        WINEDEBUG=$wine_log_channels wine "$limit" env LC_ALL="$language" "$wine64" "$driver" \
            --dll "$(windows_path "$dll")" --family "$family" --language "$language" \
            >"$output" 2>"$logs/$family.$language.wine.log" || status=$?
        cat "$output"
    done
    [ $status -eq 0 ] || fail "$family: some cases failed or the driver did not finish (exit code $status); Wine's log: $(ls "$logs/$family".*wine.log | xargs)"
    ;;
include)
    # shellcheck source=include/Include.sh
    source "$repo/Install/WineTests/include/Include.sh" "${@:4}"
    ;;
runaction)
    # shellcheck source=../RunAction/e2e-cases.sh
    source "$repo/Install/RunAction/e2e-cases.sh" "${@:4}"
    ;;
deferred)
    msiexec_family_inputs "<recorder.exe> <machine.msi> <package.msi>" "$@"
    # shellcheck source=deferred/DeferredRuns.sh
    source "$repo/Install/WineTests/deferred/DeferredRuns.sh"
    deferred_runs "$4" "$5" "$6"
    ;;
tooloutput)
    msiexec_family_inputs "<standin.exe> <service.exe> <ToolOutput.msi>" "$@"
    # shellcheck source=tooloutput/ToolOutput.sh
    source "$repo/Install/WineTests/tooloutput/ToolOutput.sh"
    tool_output_runs "$4" "$5" "$6"
    ;;
machinestate)
    [ $# -eq 7 ] || fail "usage: run-e2e.sh machinestate $build <prefix> <standin.exe> <service.exe> <dll> <MachineState.wxs>"
    for file in "$4" "$5" "$6" "$7"; do [ -f "$file" ] || fail "$file is missing (the tree builds it)"; done
    [ -f "$prefix/system.reg" ] || fail "no prefix in $prefix: the test e2e.$build.prefix makes it"
    # shellcheck source=machinestate/MachineState.sh
    source "$repo/Install/WineTests/machinestate/MachineState.sh"
    machine_state_runs "$4" "$5" "$6" "$7"
    ;;
cancelandlimit)
    [ $# -eq 8 ] || fail "usage: run-e2e.sh cancelandlimit $build <prefix> <frontend.exe> <standin.exe> <service.exe> <dll> <MachineState.wxs>"
    for file in "$4" "$5" "$6" "$7" "$8"; do [ -f "$file" ] || fail "$file is missing (the tree builds it)"; done
    [ -f "$prefix/system.reg" ] || fail "no prefix in $prefix: the test e2e.$build.prefix makes it"
    # shellcheck source=cancel/CancelAndLimit.sh
    source "$repo/Install/WineTests/cancel/CancelAndLimit.sh"
    cancel_and_limit_runs "$4" "$5" "$6" "$7" "$8"
    ;;
cleanup)
    stop_wineserver
    rm -rf "$prefix"
    ;;
*)
    fail "unknown command '$command' (prefix, family, deferred, tooloutput, machinestate, cancelandlimit, runaction, package, package-refused, include or cleanup)"
    ;;
esac
