# Runs the package manager for the set-up scripts, and says why it failed:
# another apt or dpkg that holds its lock is named, with its process id,
# rather than blamed on missing rights.
#
#   source scripts/package-manager.sh
#   as_root_or_say <label> <command...>   # the command through sudo when not root
#
# On failure it prints "<label>: FAILED: ..." on standard error and returns 1.

# lock_holder [apt's own output]: "apt-get (process 1234) holds /var/lib/dpkg/lock-frontend",
# or empty when no process holds a lock of the package manager (or none can be named).
lock_holder() {
    local lock pid pids
    for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
        [ -e "$lock" ] || continue
        if command -v fuser >/dev/null; then
            pids=$(fuser "$lock" 2>/dev/null | tr -s ' \t' '\n' | grep -E '^[0-9]+$') || true
        elif command -v lsof >/dev/null; then
            pids=$(lsof -t -- "$lock" 2>/dev/null) || true
        else
            # Where neither is installed: the open files of each process we may read.
            pids=$(for fd in /proc/[0-9]*/fd/*; do
                       [ "$(readlink "$fd" 2>/dev/null)" != "$lock" ] || { fd=${fd#/proc/}; echo "${fd%%/*}"; }
                   done | sort -u)
        fi
        for pid in $pids; do
            echo "$(cat "/proc/$pid/comm" 2>/dev/null || echo 'a process') (process $pid) holds $lock"
            return 0
        done
    done
    # apt's own words when it met the lock: "... It is held by process 1234 (apt-get)".
    [ -z "${1:-}" ] || [ ! -f "$1" ] \
        || sed -n 's/.*lock \(\/[^ .]*\)\. It is held by process \([0-9]*\) (\([^)]*\)).*/\3 (process \2) holds \1/p' "$1" \
            | head -n 1
}

as_root_or_say() {
    local label=$1 output status=0 holder
    shift
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || {
            echo "$label: FAILED: '$*' needs root: run this as root, or install sudo" >&2
            return 1
        }
        as_root=(sudo)
    fi
    output=$(mktemp)
    "${as_root[@]}" "$@" 2>"$output" || status=$?
    cat "$output" >&2
    if [ $status -ne 0 ]; then
        holder=$(lock_holder "$output")
        rm -f "$output"
        if [ -n "$holder" ]; then
            echo "$label: FAILED: '$*': the package manager is busy: $holder. Wait until it ends, then run this again" >&2
        else
            echo "$label: FAILED: '$*' exited with code $status (its messages are above)" >&2
        fi
        return 1
    fi
    rm -f "$output"
}
