# Sourced by the scripts that run Windows programs under Wine. Defines
#
#   wine <seconds> <command...>
#
# which runs one Wine command under timeout, through scripts/wow64/run when
# $build is x86 (the 32-bit side), and says on standard error, after
# "$wine_label: ", when the command timed out. Returns the command's exit code.
# And $msiexec, msiexec by its path: a bare name makes Wine start it through its start.exe
# (ShellExecuteEx), whose own failure exits with 1 before msiexec runs.
msiexec='C:\windows\system32\msiexec.exe'
wine_route=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wow64/run
wine() {
    local limit=$1 rc=0
    shift
    if [ "$build" = x86 ]; then
        timeout -k 10 "$limit" "$wine_route" "$@" || rc=$?
    else
        timeout -k 10 "$limit" "$@" || rc=$?
    fi
    [ $rc -ne 124 ] && [ $rc -ne 137 ] || echo "$wine_label: timed out after $limit s: $*" >&2
    return $rc
}
