# Checks over what Wine's msiexec did, shared by the msiexec families
# (deferred/DeferredRuns.sh, tooloutput/ToolOutput.sh,
# machinestate/MachineState.sh). Sourced after
# run-e2e.sh has set $build; the family sets $family (its name in the
# results) and reads $failures.

failures=0

# check <what> <expected> <actual>: one check; a failure shows the difference.
check() {
    if [ "$2" = "$3" ]; then
        echo "ok [$build] $family: $1"
    else
        echo "FAIL [$build] $family: $1"
        diff --label expected --label actual -u <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

# The lines the action logged where it ran: its last block in the log. The
# engine's own lines are in the language of the installation: English
# ("Action start 8:34:55: Name.") or French ("Action démarrée : Name.", with
# a no-break space before the colon). The engine also writes the action data
# that the action sends for the dialog, as its fields ("1: C:\App "): those
# are not the action's log lines.
nbsp=$'\xc2\xa0'
logged_by() {
    awk -v start="^Action (start|démarrée) [0-9:]*($nbsp)?: $1[.]\$" -v ended="^Action (ended|terminée) [0-9:]*($nbsp)?: $1[.] " '
        $0 ~ start { count = 0; inside = 1; next }
        inside && /^1: .* $/ { next }
        inside && $0 ~ ended { inside = 0; kept = count; for (i = 1; i <= count; i++) last[i] = line[i]; next }
        inside { line[++count] = $0 }
        END { for (i = 1; i <= kept; i++) print last[i] }' "$2"
}

# Every "Return value N" of the action: where it was scheduled and where it ran.
results_of() {
    sed -En "s/^Action (ended|terminée) [0-9:]*($nbsp)?: $1[.] (Return value|Valeur retournée$nbsp:) ([0-9]*)[.]\$/\4/p" "$2" |
        tr '\n' ' '
}

# The verbose log of an msiexec run, read as the ANSI code page it is written
# in (cp1252), with LF line ends, beside it as <log>.utf8.
readable_log() { iconv -f CP1252 -t UTF-8 "$1" | tr -d '\r' >"$1.utf8"; }

# family_work_folder: a fresh folder for the family's logs beside the prefix
# ($work), where the started tools record their starts; cacls and APPCMD run
# from the files that stand in for them.
family_work_folder() {
    work=$(dirname "$prefix")/$family
    rm -rf "$work"
    mkdir -p "$work"
    export BRENNOWICK_E2E_RECORDER_LOG
    BRENNOWICK_E2E_RECORDER_LOG=$(windows_path "$work/tools.log")
    # Wine would otherwise run its builtin cacls in place of the file now and then.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;cacls.exe,appcmd.exe=n"
}

# The suite's service, $service_name, through Wine's service manager.
sc() { wine 120 "$wine64" sc "$@" 2>/dev/null | tr -d '\r'; }
service_state() { sc query "$service_name" | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
# wait_for_service_state <state>: up to 30 s; "" waits until the service is gone.
wait_for_service_state() {
    local _
    for _ in $(seq 1 60); do
        [ "$(service_state)" = "$1" ] && return
        sleep 0.5
    done
}
# sc stop only asks the service to stop, and a service marked for deletion
# lives on until it has stopped: wait for each step, so that the next run
# meets no service, also on a loaded machine.
remove_service() {
    [ -z "$(service_state)" ] && return
    sc stop "$service_name" >/dev/null
    wait_for_service_state STOPPED
    sc delete "$service_name" >/dev/null
    wait_for_service_state ""
}
