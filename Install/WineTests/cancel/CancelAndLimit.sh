# CancelAndLimit end to end: what an operator's installer dialog sees and
# does while the configuration actions run their tools. Sourced by
# Install/WineTests/run-e2e.sh (command "cancelandlimit"), which provides wine,
# windows_path, fail, $repo, $build, $prefix and $wine64; it calls
# cancel_and_limit_runs.
#
#   run-e2e.sh cancelandlimit <x64|x86> <prefix> <frontend.exe> <standin.exe> <service.exe> <dll> <MachineState.wxs>
#
# The front end (frontend/FrontEnd.cpp) installs the MachineState package (the
# include, with its machine: IIS 10, the stand-in for APPCMD, the suite's
# service) with MsiInstallProductW and an external UI handler, records every
# action start, action data and progress message with its time, and presses
# Cancel (answers IDCANCEL) once a file exists. The stand-in takes cacls's
# place in the custom-action server's system folder; on the "Web Files" tree
# (ConfigureSecurity's third command, /T) it is slow: it makes
# "<run>-started", sleeps, then makes "<run>-finished". Runs 1 to 3 set
# BRENNOWICK_GRANTS_WITH_CACLS=1, so that ConfigureSecurity starts cacls.
# Six runs, one prefix
# (the service is started only where a run needs it, which saves time):
#   1. no limit: the slow cacls is waited for to its end; the action data of
#      the configuration actions, of Save and of Restore names every target,
#      the service and the pool (an action of the package fails the
#      installation after the configuration, so that the rollback runs);
#   2. Cancel pressed when the slow cacls has started: the action ends within
#      a second, 1602, the stand-in stopped, nothing started after it. Wine's engine runs no
#      rollback after a user exit (Windows does, as after a failure: the
#      host tests show RestoreMachineState after a Cancel), so the run's
#      traces are cleared by hand;
#   3. BRENNOWICK_TOOL_TIMEOUT=3 under "log": the slow cacls is stopped with
#      its line, and every later command still starts;
#   4. the suite's service made slow to start (6 s "starting", its check
#      point moving), on a machine without IIS: Wine's net returns at once,
#      StartRequiredServices waits until the service runs, sending progress;
#   5. the same service, Cancel pressed right after net ended: the wait
#      stops within a second with its line, 1602, and word of the start is
#      left for the rollback;
#   6. the limit of run 3 under "fail", without IIS, with a stand-in for a
#      net that hangs: the line, then 1603, nothing started after it, and
#      the rollback runs.
# Whether a stopped stand-in ever finished is read at the end, when its sleep
# would long be over.

# shellcheck source=../machinestate/MachineState.sh
source "$repo/Install/WineTests/machinestate/MachineState.sh"
family=CancelAndLimit
limit=3
slow_ms=6000

# The stand-in for cacls: slow on the Web Files tree, quick elsewhere.
# cacls_instructions <run> <milliseconds>
cacls_instructions() {
    printf '%s\n' 'when Web Files" /E /T' "keep $(windows_path "$work/$1-started") started" "sleep $2" \
        "keep $(windows_path "$work/$1-finished") finished" 'line processed dir: (the stand-in changes nothing)' \
        when 'line processed file: (the stand-in changes nothing)'
}

# front_end_run <run> <expected result> [--cancel-when <file>] [PROPERTY=value ...]:
# one installation through the front end; $record is its record, $log the
# log lines it received, tools.log the starts of the run.
front_end_run() {
    local run=$1 expected=$2
    shift 2
    record=$work/$run.record log=$work/$run.log
    rm -f "$work/tools.log"
    WINEDEBUG=$wine_log_channels wine 600 "$wine64" "$frontend" --package "$(windows_path "$msi")" \
        --record "$(windows_path "$record")" "$@" >"$record.wine.log" 2>&1
    [ -f "$record" ] || : >"$record"
    recorded info >"$log"
    check "$run: MsiInstallProductW's result" "$expected" "$(wine_status "$(recorded result)" "$expected" "$record.wine.log")"
}
# remove_product <run>: msiexec /x of the package's product, its Wine output kept.
remove_product() {
    local status=0
    WINEDEBUG=$wine_log_channels wine 120 "$wine64" "$msiexec" /x "$code" /qn >"$work/$1.remove.wine.log" 2>&1 \
        || status=$?
    [ $status -eq 0 ] || check "$1: the product was removed" 0 "$(wine_status $status 0 "$work/$1.remove.wine.log")"
}
# heartbeat <first> <last>: "yes" when at least two progress messages came
# between the log line that begins with <first> and the next that begins with
# <last>, none of them moving the bar; otherwise "no: " and those messages.
heartbeat() {
    local beats
    beats=$(first=$1 last=$2 awk -F'\t' '$2 == "info" && index($3, ENVIRON["first"]) == 1 { inside = 1; next }
        inside && $2 == "info" && index($3, ENVIRON["last"]) == 1 { exit }
        inside && $2 == "progress" { print $3 }' "$record" | tr -d '\r')
    [ "$(grep -c . <<<"$beats")" -ge 2 ] && ! grep -qvE '^1: 2 2: 0( |$)' <<<"$beats" && echo yes \
        || echo "no: $(paste -sd '|' <<<"$beats")"
}
# slow_service <milliseconds> <run>: the suite's service stays "starting" for
# that long when next started (and makes <run>-pending when it begins);
# plain_service: it starts at once again.
slow_service() { printf '%s\n%s\n' "$1" "$(windows_path "$work/$2-pending")" >"$work/BrennowickTestService.pending"; }
plain_service() { rm -f "$work/BrennowickTestService.pending"; }
# recorded <kind>: the texts of the record's events of that kind.
recorded() { awk -F'\t' -v kind="$1" '$2 == kind { print $3 }' "$record" | tr -d '\r'; }
# recorded_at <kind>: the time of the first event of that kind, in milliseconds.
recorded_at() { awk -F'\t' -v kind="$1" '$2 == kind { print $1; exit }' "$record"; }
# The action data of each action, "<action>: <text>", the action taken from
# the engine's ActionStart before it ("Action <time>: <name>. <description>").
action_data() {
    awk -F'\t' '$2 == "actionstart" { split($3, words, " "); action = words[3]; sub(/[.]$/, "", action) }
                $2 == "actiondata" { print action ": " $3 }' "$record" | tr -d '\r'
}
# The programs started and their command lines, without the folder of Windows.
started() { tr -d '\r' <"$work/tools.log" 2>/dev/null | sed 's/^[^\t]*\\//'; }
exists() { [ -e "$work/$1" ] && echo yes || echo no; }

# After a run, the machine as before the next: the service stopped, no
# record, no install folder, the pool's flag "true".
reset_machine() {
    if [ "$(service_state)" != STOPPED ]; then
        sc stop "$service_name" >/dev/null
        wait_for_service_state STOPPED
    fi
    rm -rf "$WINEPREFIX/drive_c/windows/Installer/$code.brennowick-"* "$WINEPREFIX/drive_c/Program Files (x86)/Brennowick Machine State"
    printf 'true' >"$flag"
}
clean_up_all() {
    clean_up
    restore
}

cancel_and_limit_runs() {
    frontend=$1
    local standin=$2 cacls windows='C:\windows\' server target c1 c2 c3 c4 c5 c6 two three
    family_work_folder
    trap clean_up_all EXIT
    machine_state_machine "$standin" "$3" "$4" "$5"
    # The custom-action server of the 32-bit DLL finds bare names in syswow64.
    if [ "$build" = x86 ]; then server=syswow64; else server=system32; fi
    cacls=$WINEPREFIX/drive_c/windows/$server/cacls.exe
    place "$cacls" "$standin" ""
    two=' /E /P "NETWORK SERVICE":F IIS_IUSRS:F' three=' /E /P "NETWORK SERVICE":F "Users":F IIS_IUSRS:F'
    c1="cacls \"$folder\"$two" c2="cacls \"$folder\\web.config\"$three"
    c3="cacls \"$folder\\Web Files\" /E /T /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    c4="cacls \"$folder\\Web Files\\Config\"$three" c5="cacls \"$folder\\Web Files\\Config\\ServiceConfig.xml\"$three"
    c6="cacls \"${windows}Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files\"$two"
    local all_cacls="cacls.exe	$c1
cacls.exe	$c2
cacls.exe	$c3
cacls.exe	$c4
cacls.exe	$c5
cacls.exe	$c6"

    # 1. No limit: the slow tool is waited for; the dialog names each target.
    #    The package's own action then fails the installation, so that the
    #    rollback shows Restore's action data too, and nothing is left to remove.
    cacls_instructions unlimited 2000 >"${cacls%.exe}.standin"
    front_end_run unlimited 1603 FAIL_ON_PURPOSE=1 BRENNOWICK_GRANTS_WITH_CACLS=1
    check "unlimited: the slow cacls finished" "yes yes" "$(exists unlimited-started) $(exists unlimited-finished)"
    check "unlimited: every cacls started" "$all_cacls" "$(started | grep '^cacls')"
    check "unlimited: ConfigureSecurity read the slow cacls's output to its end, stopped nothing" "1 0" \
        "$(logged_by ConfigureSecurity "$log" | grep -cF 'cacls: processed dir:') $(grep -cF 'did not end within' "$log")"
    # The heartbeat while the slow cacls ran: progress reports that move no ticks.
    check "unlimited: ConfigureSecurity sent progress while the slow cacls ran, at least 2, none moving the bar" "yes" \
        "$(heartbeat "Starting: $c3" "cacls exited")"
    local data action
    data=$(action_data)
    echo "$data" | grep -E '^(Save|Restore)MachineState|^StartRequired|^Configure' | sed 's/^/    action data: /'
    # names <action> <text>: one of the action's action data holds the text.
    names() { grep -F "$1: " <<<"$data" | grep -qF -- "$2" && echo yes || echo no; }
    for target in "$folder" "$folder\\web.config" "$folder\\Web Files" "$folder\\Web Files\\Config" \
        "$folder\\Web Files\\Config\\ServiceConfig.xml" "${windows}Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files"; do
        for action in ConfigureSecurity SaveMachineState RestoreMachineState; do
            check "unlimited: $action's action data names $target" yes "$(names $action "$target")"
        done
    done
    for action in StartRequiredServices SaveMachineState RestoreMachineState; do
        check "unlimited: $action's action data names the service" yes "$(names $action "$service_name")"
    done
    for action in ConfigureASPNETOnIIS64 SaveMachineState RestoreMachineState; do
        check "unlimited: $action's action data names the pool" yes "$(names $action BrennowickAppPool)"
    done
    reset_machine

    # 2. Cancel while the slow cacls runs.
    cacls_instructions cancel "$slow_ms" >"${cacls%.exe}.standin"
    front_end_run cancel 1602 --cancel-when "$(windows_path "$work/cancel-started")" BRENNOWICK_NO_SERVICE_START=1 \
        BRENNOWICK_GRANTS_WITH_CACLS=1
    # The action answers the Cancel: it ends within 1 s. The engine then ends
    # the installation (its property dump, in an emulated process for x86),
    # which took up to 0.5 s more on a loaded machine: within 2 s in all.
    local pressed answered ended
    pressed=$(recorded_at cancel) ended=$(recorded_at result)
    answered=$(awk -F'\t' '$2 == "info" && $3 ~ /^Action ended [0-9:]*: ConfigureSecurity[.]/ { print $1 }' "$record" | tail -n 1)
    echo "    Cancel answered at ${pressed:-?} ms to: $(recorded cancel); ConfigureSecurity ended at ${answered:-?} ms; MsiInstallProductW returned at ${ended:-?} ms"
    within() { [ -n "$pressed" ] && [ -n "$1" ] && [ $(($1 - pressed)) -lt "$2" ] && echo yes || echo "no (Cancel at ${pressed:-?} ms, then ${1:-?} ms)"; }
    check "cancel: ConfigureSecurity ended within 1 s of the Cancel" yes "$(within "$answered" 1000)"
    check "cancel: MsiInstallProductW returned within 2 s of the Cancel" yes "$(within "$ended" 2000)"
    check "cancel: nothing started after the slow cacls" "cacls.exe	$c3" "$(started | tail -n 1)"
    check "cancel: the cacls before it started" "cacls.exe	$c1
cacls.exe	$c2
cacls.exe	$c3" "$(started | grep '^cacls')"
    check "cancel: ConfigureSecurity failed where it ran (Wine logs 0 for every error)" "1 0 " "$(results_of ConfigureSecurity "$log")"
    check "cancel: ConfigureSecurity named the tool and its target" yes \
        "$(logged_by ConfigureSecurity "$log" | grep -iF cancel | grep -F cacls | grep -qF "$folder\\Web Files" && echo yes || echo no)"
    check "cancel: ConfigureASPNETOnIIS64 was scheduled and did not run" "1 " "$(results_of ConfigureASPNETOnIIS64 "$log")"
    reset_machine

    # 3. A limit under "log": the tool is stopped, the action goes on.
    cacls_instructions limit-log "$slow_ms" >"${cacls%.exe}.standin"
    front_end_run limit-log 0 BRENNOWICK_TOOL_TIMEOUT=$limit BRENNOWICK_NO_SERVICE_START=1 BRENNOWICK_GRANTS_WITH_CACLS=1
    check "limit-log: ConfigureSecurity's line" 1 \
        "$(logged_by ConfigureSecurity "$log" | grep -cF "cacls did not end within $limit seconds")"
    check "limit-log: every cacls started" "$all_cacls" "$(started | grep '^cacls')"
    check "limit-log: the pool action started APPCMD after ConfigureSecurity" \
        "APPCMD.exe	${windows}system32\\inetsrv\\APPCMD set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false" \
        "$(started | grep -A 100 -F "$c6" | grep '^APPCMD')"
    check "limit-log: ConfigureSecurity and the installation succeeded" "1 1 " "$(results_of ConfigureSecurity "$log")"
    remove_product limit-log
    reset_machine

    # 4. A service that takes its time to start (no IIS: the service start
    #    alone runs): net returns while it is starting, and
    #    StartRequiredServices waits as long as its check point moves, 6 s,
    #    well past its wait hint of 1 s, sending progress all the while.
    set_iis ""
    slow_service 6000 slow-start
    front_end_run slow-start 0
    check "slow-start: StartRequiredServices's last line" "Launch $service_name was successful" \
        "$(logged_by StartRequiredServices "$log" | tail -n 1)"
    local net_ended launched
    net_ended=$(awk -F'\t' '$2 == "info" && $3 ~ /^net exited with code 0/ { print $1; exit }' "$record")
    launched=$(awk -F'\t' -v line="Launch $service_name was successful" '$2 == "info" && $3 == line { print $1; exit }' "$record")
    echo "    net ended at ${net_ended:-?} ms, the service was found running at ${launched:-?} ms"
    check "slow-start: the wait after net outlasted the service's wait hint of 1 s" yes \
        "$([ -n "$net_ended" ] && [ -n "$launched" ] && [ $((launched - net_ended)) -gt 1000 ] && echo yes || echo no)"
    check "slow-start: progress while StartRequiredServices waited, at least 2, none moving the bar" yes \
        "$(heartbeat "net exited with code" "Launch $service_name was successful")"
    check "slow-start: the service was slow to start, and runs" "yes RUNNING" "$(exists slow-start-pending) $(service_state)"
    remove_product slow-start
    reset_machine

    # 5. Cancel pressed while StartRequiredServices waits for that service:
    #    the action stops waiting within a second, says so, and returns 1602;
    #    net had started the service, so word of the start is left for the
    #    rollback (which Wine does not run after a user exit).
    slow_service 6000 cancel-wait
    front_end_run cancel-wait 1602 --cancel-after "net exited with code"
    check "cancel-wait: StartRequiredServices's Cancel line, and no other" \
        "Cancelled: StartRequiredServices stopped waiting for $service_name to start, and no further command runs" \
        "$(grep '^Cancelled:' "$log")"
    pressed=$(recorded_at cancel)
    answered=$(awk -F'\t' '$2 == "info" && $3 ~ /^Action ended [0-9:]*: StartRequiredServices[.]/ { print $1 }' "$record" | tail -n 1)
    echo "    Cancel answered at ${pressed:-?} ms to: $(recorded cancel); StartRequiredServices ended at ${answered:-?} ms"
    check "cancel-wait: StartRequiredServices ended within 1 s of the Cancel" yes "$(within "$answered" 1000)"
    check "cancel-wait: word of the start is left for the rollback" yes \
        "$([ -f "$WINEPREFIX/drive_c/windows/Installer/$code.brennowick-started" ] && echo yes || echo no)"
    wait_for_service_state RUNNING
    reset_machine
    plain_service

    # 6. The limit of run 3 under "fail", on a machine without IIS: Wine knows no
    #    IIS_IUSRS account, so with IIS CheckMachineForConfiguration would stop
    #    a "fail" installation before any tool. StartRequiredServices alone
    #    runs, and the stand-in takes the place of a net that hangs.
    set_iis ""
    place "${cacls%cacls.exe}net.exe" "$standin" "$(printf '%s\n' 'when start' \
        "keep $(windows_path "$work/limit-fail-started") started" "sleep $slow_ms" \
        "keep $(windows_path "$work/limit-fail-finished") finished")"
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;net.exe=n" \
        front_end_run limit-fail 1603 BRENNOWICK_TOOL_TIMEOUT=$limit BRENNOWICK_TOOL_FAILURES=fail
    check "limit-fail: StartRequiredServices's line and result" "1|0" \
        "$(logged_by StartRequiredServices "$log" | grep -cF "net did not end within $limit seconds")|$(results_of StartRequiredServices "$log" | awk '{ print $NF }')"
    check "limit-fail: net started once, and no cacls" "net.exe	net start \"$service_name\"" \
        "$(started | grep -E '^(net|cacls)')"
    check "limit-fail: the rollback ran, and the service is stopped" "1 1 |STOPPED" \
        "$(results_of RestoreMachineState "$log")|$(service_state)"
    check "limit-fail: no record is left" "" "$(records_left)"
    reset_machine

    # The stopped stand-ins never finished: wait until the last one's sleep
    # would be over.
    local since
    since=$(stat -c %Y "$work/limit-fail-started" 2>/dev/null || date +%s)
    while [ $(($(date +%s) - since)) -le $((slow_ms / 1000)) ]; do sleep 0.2; done
    for run in cancel limit-log limit-fail; do
        check "$run: the slow cacls started and was stopped before it finished" "yes no" \
            "$(exists "$run-started") $(exists "$run-finished")"
    done

    clean_up_all
    trap - EXIT
    [ $failures -eq 0 ] || fail "CancelAndLimit: $failures checks failed (logs in $work)"
}
