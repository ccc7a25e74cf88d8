# Sourced by the scripts that run Windows programs under Wine. Defines
#
#   wine <seconds> <command...>
#
# which runs one Wine command under timeout, through scripts/wow64/run when
# $build is x86 (the 32-bit side), always through scripts/fixed-layout (no
# address randomization: a randomized Wine process can fail to start), and
# says on standard error, after "$wine_label: ", when the command timed out.
# Returns the command's exit code.
# And $msiexec, msiexec by its path: a bare name makes Wine start it through its start.exe
# (ShellExecuteEx), whose own failure exits with 1 before msiexec runs.
msiexec='C:\windows\system32\msiexec.exe'
wine_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_route=$wine_scripts/wow64/run
wine() {
    local limit=$1 rc=0
    shift
    if [ "$build" = x86 ]; then
        timeout -k 10 "$limit" "$wine_route" "$@" || rc=$?
    else
        timeout -k 10 "$limit" "$wine_scripts/fixed-layout" "$@" || rc=$?
    fi
    [ $rc -ne 124 ] && [ $rc -ne 137 ] || echo "$wine_label: timed out after $limit s: $*" >&2
    return $rc
}

# wine_said <Wine log>: " (Wine said: ...)" with the first lines of a run's
# Wine output that are neither the module-load trace nor the missing display;
# nothing when there are none. A failure message quotes it, so that a rare
# failure can be read in the test's own output after its folder is gone.
wine_said() {
    local said
    said=$(grep -a -v -e ':trace:loaddll:' -e 'nodrv_CreateWindow' "$1" 2>/dev/null | tr -d '\r' | head -n 3 \
        | paste -sd ';' | sed 's/;/; /g')
    [ -z "$said" ] || printf ' (Wine said: %s)' "$said"
}
# wine_status <exit code> <expected exit code> <Wine log>: the exit code, and
# when it is not the one expected, what Wine said and where its log is.
wine_status() {
    printf '%s' "$1"
    [ "$1" = "$2" ] || printf '%s (Wine log: %s)' "$(wine_said "$3")" "$3"
}
