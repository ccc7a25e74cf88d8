# ToolOutput end to end: what the tools that the actions start print and exit
# with, in the installation log of Wine's msiexec. Sourced by
# Install/WineTests/run-e2e.sh (command "tooloutput"), which provides wine,
# windows_path, fail, $repo, $build, $prefix and $wine64; it calls tool_output_runs.
#
#   run-e2e.sh tooloutput <x64|x86> <prefix> <standin.exe> <service.exe> <ToolOutput.msi>
#
# The package (tooloutput/ToolOutput.wxs) runs ConfigureSecurity and
# ConfigureASPNETOnIIS deferred on its installation, StartRequiredServices
# deferred on every run. The stand-in takes the place of cacls (in the system
# folder of the custom-action server) and of the 64-bit APPCMD
# (system32\inetsrv), each behaving as the instruction file beside it says;
# net is Wine's own, with a service of ours registered under the library's
# service name. Four runs:
#   0. installation with BRENNOWICK_TOOL_FAILURES=fail: cacls exits 1332 on
#      its first target, ConfigureSecurity fails and so does the installation;
#   1. installation under French (OEM code page 850): the stand-ins' cases,
#      and net starts the stopped service;
#   2. repair (REINSTALL=ALL; Wine's msiexec refuses /fa): net finds the
#      service running and refuses;
#   3. removal, with the service deleted and BRENNOWICK_TOOL_FAILURES=fail
#      given to msiexec: net refuses again, and StartRequiredServices, which
#      gets no CustomActionData, says that the service is not installed and
#      succeeds (the property alone does not reach it, as on Windows).

family=ToolOutput
# shellcheck source=../install-log.sh
source "$repo/Install/WineTests/install-log.sh"

service_name='Quorvane Authentication Service 9'
windows='C:\windows\'
folder='C:\Program Files (x86)\Brennowick Tool Output\'
code='{6A0C3E57-9B21-4F4D-8E36-C15B7D20A9F4}'
# The child ends soon after it is told to; clean_up waits for it.
tell_child_to_end() { [ ! -e "$work/child-started" ] || : >"$work/child-stop"; }
stop_child() {
    [ ! -e "$work/child-started" ] && return
    tell_child_to_end
    for _ in $(seq 1 300); do [ -e "$work/child-ended" ] && return; sleep 0.1; done
}
clean_up() {
    stop_child
    remove_service
    restore
}

# msiexec_run <name> <LC_ALL> <msiexec arguments...>: one run, its exit code
# checked (0, or $expected_status); $log.utf8 holds its log.
msiexec_run() {
    local name=$1 language=$2 status=0
    shift 2
    log=$work/$name.log
    rm -f "$work/tools.log"
    WINEDEBUG=$wine_log_channels wine 600 env LC_ALL="$language" "$wine64" "$msiexec" "$@" /qn \
        /l*v "$(windows_path "$log")" >"$log.wine.log" 2>&1 || status=$?
    check "$name: msiexec $1 exit code" "${expected_status:-0}" \
        "$(wine_status $status "${expected_status:-0}" "$log.wine.log")"
    [ -f "$log" ] || : >"$log"
    readable_log "$log"
}

# The instruction files. cacls: one case per target of ConfigureSecurity,
# the first block that the command line matches.
cacls_instructions() {
    cat <<EOF
# The sixth target: UTF-16 with its byte-order mark, no line end at the end.
when Temporary ASP.NET Files
bytes FF FE
utf16 UTF-16 output, first line\r\nsecond line without a line end
exit 4294967295
# The fifth: 3 MB of lines of 4094 digits, then one short line.
when ServiceConfig.xml
fill 3 4094
line last line after 3 megabytes
# The fourth: a child that keeps the output open for a minute.
when Web Files\\Config
line started a child that keeps the output open
child 60 $(windows_path "$work/child")
# The third: a tool that reads its standard input.
when Web Files
read-input
# The second: "Accès refusé." in code page 850, the OEM code page of French.
when web.config
bytes 41 63 63 8A 73 20 72 65 66 75 73 82 2E 0D 0A
exit 5
# The first, the install folder: a line with brackets, a line on standard error.
when
line [INSTALLDIR] and [1] stay as written
error-line No mapping between account names and security IDs was done.
exit 1332
EOF
}
appcmd_instructions() {
    printf '%s\n' "when" "line ERROR ( message:Cannot find APPPOOL object with identifier \"BrennowickAppPool\". )" "exit 1168"
}

tool_output_runs() {
    local standin=$1 service=$2 msi=$3 system server is64 cut line action
    family_work_folder
    # The custom-action server of the 32-bit DLL finds bare names in syswow64.
    system=$WINEPREFIX/drive_c/windows
    if [ "$build" = x86 ]; then server=syswow64; else server=system32; fi

    trap clean_up EXIT
    remove_service
    place "$system/$server/cacls.exe" "$standin" "$(cacls_instructions)"
    place "$system/system32/inetsrv/APPCMD.exe" "$standin" "$(appcmd_instructions)"
    # The 32-bit APPCMD, which the 32-bit DLL must not reach.
    [ "$build" = x64 ] || place "$system/syswow64/inetsrv/APPCMD.exe" "$standin" \
        "$(printf '%s\n' when 'line the 32-bit APPCMD of syswow64 ran')"
    cp "$service" "$work/BrennowickTestService.exe"
    sc create "$service_name" binPath= "$(windows_path "$work/BrennowickTestService.exe")" >/dev/null
    check "the service is registered and stopped" STOPPED "$(service_state)"

    # The six commands, each logged before its start.
    local two="\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F" three="\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    local c1="cacls \"${folder%\\}$two" c2="cacls \"${folder}web.config$three"
    local c3="cacls \"${folder}Web Files\" /E /T /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    local c4="cacls \"${folder}Web Files\\Config$three" c5="cacls \"${folder}Web Files\\Config\\ServiceConfig.xml$three"
    local c6="cacls \"${windows}Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files$two"
    # 0. With BRENNOWICK_TOOL_FAILURES=fail the first cacls, which exits 1332,
    # fails ConfigureSecurity and the installation (1603, 67 in the shell).
    expected_status=67 msiexec_run fail en_US.UTF-8 /i "$(windows_path "$msi")" BRENNOWICK_TOOL_FAILURES=fail
    check "fail: the policy came in ConfigureSecurity's CustomActionData" present \
        "$(grep -qxF "Property(S): ConfigureSecurity = $folder|$windows|BRENNOWICK_TOOL_FAILURES=fail|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1" "$log.utf8" \
            && echo present)"
    check "fail: ConfigureSecurity returned 1 where scheduled, 0 (failure) where it ran" "1 0 " \
        "$(results_of ConfigureSecurity "$log.utf8")"
    is64='IS_OS_64BIT is not readable in a deferred action; using "1", since Windows is 64-bit'
    # Each configuration action's first line: the policy it runs its tools with.
    policy() { echo "$1 runs its tools with BRENNOWICK_TOOL_FAILURES \"${2:-log}\" and no time limit"; }
    # The cacls route's warning, the values a deferred run takes from the
    # machine, then the first cacls, which exits 1332.
    local first="BRENNOWICK_GRANTS_WITH_CACLS is \"1\": the grants run as cacls commands; warning: cacls follows a junction or link that another account swaps in during its own walk
$is64
USERS is not readable in a deferred action; using \"Users\", the name of S-1-5-32-545
NETWORKSERVICE is not readable in a deferred action; using \"NETWORK SERVICE\", the name of S-1-5-20
Starting: $c1
cacls: [INSTALLDIR] and [1] stay as written
cacls: No mapping between account names and security IDs was done.
cacls exited with code 1332"
    check "fail: ConfigureSecurity stopped after the first cacls with an error naming it, its exit code and the target" \
        "$(policy ConfigureSecurity fail)
$first
ConfigureSecurity failed: cacls exited with code 1332 on \"${folder%\\}\". BRENNOWICK_TOOL_FAILURES is \"fail\": the installation stops here." \
        "$(logged_by ConfigureSecurity "$log.utf8")"
    check "fail: only the first cacls started" \
        "${windows}$server\\cacls.exe	cacls \"${folder%\\}\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F" \
        "$(tr -d '\r' <"$work/tools.log" 2>/dev/null)"
    check "fail: no later deferred action ran" "1 " "$(results_of StartRequiredServices "$log.utf8")"
    check "fail: the install folder is gone again" absent "$([ -e "$WINEPREFIX/drive_c/Program Files (x86)/Brennowick Tool Output" ] && echo present || echo absent)"
    check "fail: the service is still stopped" STOPPED "$(service_state)"

    # 1. Installation in French.
    msiexec_run install fr_FR.UTF-8 /i "$(windows_path "$msi")"
    for action in ConfigureSecurity ConfigureASPNETOnIIS StartRequiredServices; do
        check "install: $action returned 1 where scheduled and where run" "1 1 " "$(results_of $action "$log.utf8")"
    done
    cut=$(printf '0123456789%.0s' $(seq 1 205) | cut -c 1-2048)
    line="cacls: $cut (cut: the line is longer than 2048 characters)"
    check "install: ConfigureSecurity logged each command line, each tool's output and exit code" "$(policy ConfigureSecurity)
$first
Starting: $c2
cacls: Accès refusé.
cacls exited with code 5
$c2
Starting: $c3
cacls: standard input: end after 0 bytes
cacls exited with code 0
Starting: $c4
cacls: started a child that keeps the output open
cacls exited with code 0
Starting: $c5
$(yes "$line" | head -n 768)
cacls: last line after 3 megabytes
cacls exited with code 0
Starting: $c6
cacls: UTF-16 output, first line
cacls: second line without a line end
cacls exited with code 4294967295" "$(logged_by ConfigureSecurity "$log.utf8")"
    # The child ran in cacls' job, which ends what is left in it when the
    # library closes it, at once after cacls has ended: a child that lived
    # on would say that it ended once told to.
    tell_child_to_end
    sleep 3
    check "install: the child that cacls started did not outlive cacls' job (it never said that it ended)" \
        "not ended" "$([ -e "$work/child-ended" ] && echo ended || echo not ended)"
    [ -e "$work/child-ended" ] || rm -f "$work/child-started"  # nothing left to stop
    local appcmd="${windows}system32\\inetsrv\\APPCMD"
    check "install: ConfigureASPNETOnIIS logged APPCMD's output and exit code" "$(policy ConfigureASPNETOnIIS)
$is64
Setting IIS process to 32-bit...
$appcmd set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false
Starting: $appcmd set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false
APPCMD: ERROR ( message:Cannot find APPPOOL object with identifier \"BrennowickAppPool\". )
APPCMD exited with code 1168
Returned value: 0
Completed." "$(logged_by ConfigureASPNETOnIIS "$log.utf8")"
    local cacls="${windows}$server\\cacls.exe"$'\t'"cacls \""
    check "install: programs started (program, command line)" \
        "$cacls${folder%\\}\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F
$cacls${folder}web.config$three
$cacls${folder}Web Files\" /E /T /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F
$cacls${folder}Web Files\\Config$three
$cacls${folder}Web Files\\Config\\ServiceConfig.xml$three
$cacls${windows}Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F
$appcmd.exe	$appcmd set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false" \
        "$(tr -d '\r' <"$work/tools.log" 2>/dev/null)"
    # Wine's net writes French in code page 850 into the pipe.
    check "install: StartRequiredServices logged net's output and exit code" \
        "$(policy StartRequiredServices)
Starting: net start \"$service_name\"
net: Le service $service_name démarre.
net: Le service $service_name a été démarré avec succès.
net exited with code 0
Launch $service_name was successful" "$(logged_by StartRequiredServices "$log.utf8")"
    check "install: the service runs afterwards" RUNNING "$(service_state)"

    # 2. Repair: the service runs already, and net says so.
    msiexec_run repair en_US.UTF-8 /i "$(windows_path "$msi")" REINSTALL=ALL REINSTALLMODE=omus
    check "repair: StartRequiredServices returned 1 where scheduled and where run" "1 1 " \
        "$(results_of StartRequiredServices "$log.utf8")"
    check "repair: StartRequiredServices logged net's refusal and exit code" \
        "$(policy StartRequiredServices)
Starting: net start \"$service_name\"
net: The $service_name service is starting.
net: Service already running.
net exited with code 1
Launch $service_name was successful" "$(logged_by StartRequiredServices "$log.utf8")"
    check "repair: no other tool started" "" "$(cat "$work/tools.log" 2>/dev/null)"

    # 3. Removal without the service.
    remove_service
    check "the service is gone" "" "$(service_state)"
    msiexec_run remove en_US.UTF-8 /x "$code" BRENNOWICK_TOOL_FAILURES=fail
    check "remove: StartRequiredServices returned 1 where scheduled and where run" "1 1 " \
        "$(results_of StartRequiredServices "$log.utf8")"
    check "remove: StartRequiredServices logged net's refusal, its exit code and the missing service" \
        "$(policy StartRequiredServices)
Starting: net start \"$service_name\"
net: Could not get handle to service.
net exited with code 1
Launch $service_name did not succeed: net exited with code 1 and the service is not installed" \
        "$(logged_by StartRequiredServices "$log.utf8")"

    # 4. Installation on a machine without APPCMD (no IIS): the start fails, the
    # log names the error and the system's text for it, and the action goes on
    # as before. cacls now only ends with 0.
    local appcmd_file="$system/system32/inetsrv/APPCMD.exe"
    mv "$appcmd_file" "$appcmd_file.hidden" || fail "cannot hide $appcmd_file"
    printf '%s\n' when 'exit 0' >"$system/$server/cacls.standin"
    msiexec_run no-appcmd en_US.UTF-8 /i "$(windows_path "$msi")"
    mv "$appcmd_file.hidden" "$appcmd_file" || fail "cannot put $appcmd_file back"
    local not_started
    not_started=$(logged_by ConfigureASPNETOnIIS "$log.utf8" | sed -n 's/^APPCMD could not be started: error 2: \(..*\)$/\1/p')
    echo "    no-appcmd: the system's text for error 2: $not_started"
    check "no-appcmd: ConfigureASPNETOnIIS logged the start that failed, with error 2 and the system's text" "$(policy ConfigureASPNETOnIIS)
$is64
Setting IIS process to 32-bit...
$appcmd set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false
Starting: $appcmd set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false
APPCMD could not be started: error 2: ${not_started:-<no text>}
Returned value: 2
Completed." "$(logged_by ConfigureASPNETOnIIS "$log.utf8")"
    check "no-appcmd: ConfigureASPNETOnIIS returned 1 where scheduled and where run" "1 1 " \
        "$(results_of ConfigureASPNETOnIIS "$log.utf8")"
    msiexec_run no-appcmd-remove en_US.UTF-8 /x "$code"

    clean_up
    trap - EXIT
    [ $failures -eq 0 ] || fail "ToolOutput: $failures checks failed (logs in $work)"
}
