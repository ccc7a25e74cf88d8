# DeferredRuns end to end: Wine's msiexec installs the packages of
# DeferredRuns.wxs. Sourced by Install/WineTests/run-e2e.sh (command
# "deferred"), which provides wine, windows_path, fail, $repo, $build, $prefix
# and $wine64; it calls deferred_runs.
#
#   run-e2e.sh deferred <x64|x86> <prefix> <recorder.exe> <machine.msi> <package.msi>

# The packages (deferred/DeferredRuns.wxs) run ConfigureSecurity,
# ConfigureASPNETOnIIS and ConfigureASPNETOnIIS64 deferred without
# impersonation. Wine lets a deferred action read every property; Windows does
# not, so the package that sets none of IS_OS_64BIT, USERS and NETWORKSERVICE
# shows what the actions meet on Windows. The recorder stands in for cacls in
# the folder of the custom-action server, where a bare name is found first
# (syswow64 for the 32-bit one in a 64-bit prefix, as on Windows), and for
# APPCMD in Windows' own system32\inetsrv, where both DLLs start it: the 32-bit
# one too, since it starts its tools with WoW64 redirection off. The recorder
# prints nothing and ends with 0, so each start adds one line to the log.

family=DeferredRuns
# shellcheck source=../install-log.sh
source "$repo/Install/WineTests/install-log.sh"

# The machine of the runs that follow, as the actions see it: the Windows
# folder, the folder of the custom-action server (where cacls is found), the
# packages' install folder, and the Wine loader that runs msiexec.
windows='C:\windows\'
# on_machine <label> <server folder name> <install folder> <loader>
on_machine() {
    label=$1
    stem=windows${1%%-*}
    server_folder=$WINEPREFIX/drive_c/windows/$2
    system_folder=$WINEPREFIX/drive_c/windows/system32
    server="${windows}$2\\"
    folder=$3
    loader=$4
}
aside=.brennowick-e2e-aside
made_inetsrv=
placed_appcmd=

# Wine's own cacls goes aside for the runs and comes back afterwards; the
# inetsrv folder (no IIS in a prefix) goes again if the runs made it.
place_recorders() {
    [ ! -e "$system_folder/inetsrv/APPCMD.exe" ] \
        || fail "$system_folder/inetsrv/APPCMD.exe exists: the recorder cannot stand in for it"
    [ -d "$system_folder/inetsrv" ] || { mkdir -p "$system_folder/inetsrv" && made_inetsrv=1; }
    [ -e "$server_folder/cacls.exe$aside" ] || mv "$server_folder/cacls.exe" "$server_folder/cacls.exe$aside" \
        || fail "cannot move Wine's cacls.exe aside in $server_folder"
    placed_appcmd=1
    cp "$1" "$server_folder/cacls.exe" && cp "$1" "$system_folder/inetsrv/APPCMD.exe" \
        || fail "cannot copy the recorder into $server_folder and $system_folder"
}
restore_system_folder() {
    [ -z "$placed_appcmd" ] || rm -f "$system_folder/inetsrv/APPCMD.exe"
    [ -z "$made_inetsrv" ] || rmdir "$system_folder/inetsrv"
    [ ! -e "$server_folder/cacls.exe$aside" ] || mv -f "$server_folder/cacls.exe$aside" "$server_folder/cacls.exe"
    placed_appcmd= made_inetsrv=
    check "$label: Wine's cacls.exe is back" present "$([ -f "$server_folder/cacls.exe" ] && echo present)"
}

# deferred_run <inputs> <msi> <expected starts> <expected lines of ConfigureSecurity,
#              ConfigureASPNETOnIIS, ConfigureASPNETOnIIS64>: one installation and its removal.
deferred_run() {
    local inputs="$label, $1 inputs" msi=$2 starts=$3 log=$work/$stem-$1.install.log
    local tools=$work/tools.log status=0 code action i=4
    rm -f "$tools" "$log"
    WINEDEBUG=$wine_log_channels wine 300 "$loader" "$msiexec" /i "$(windows_path "$msi")" /qn /l*v "$(windows_path "$log")" \
        >"$log.wine.log" 2>&1 || status=$?
    check "$inputs: msiexec /i exit code" 0 "$(wine_status $status 0 "$log.wine.log")"
    [ -f "$log" ] || { check "$inputs: msiexec wrote its log" "$log" "no log"; return; }
    readable_log "$log"
    for action in ConfigureSecurity ConfigureASPNETOnIIS ConfigureASPNETOnIIS64; do
        check "$inputs: $action returned 1 where scheduled and where run" "1 1 " "$(results_of $action "$log.utf8")"
        # Each action's first line: the policy it runs its tools with.
        check "$inputs: $action logged" \
            "$action runs its tools with BRENNOWICK_TOOL_FAILURES \"log\" and no time limit"$'\n'"${!i}" \
            "$(logged_by $action "$log.utf8")"
        i=$((i + 1))
    done
    check "$inputs: programs started (program, command line)" "$starts" "$(tr -d '\r' <"$tools" 2>/dev/null)"

    code=$(sed -n 's/^Property(S): ProductCode = //p' "$log.utf8" | tail -n 1)
    [ -n "$code" ] || { check "$inputs: the log names the product code" "a product code" "none"; return; }
    status=0
    WINEDEBUG=$wine_log_channels wine 300 "$loader" "$msiexec" /x "$code" /qn \
        /l*v "$(windows_path "${log%.install.log}.remove.log")" >"${log%.install.log}.remove.wine.log" 2>&1 || status=$?
    check "$inputs: msiexec /x $code exit code" 0 "$(wine_status $status 0 "${log%.install.log}.remove.wine.log")"
    local unix_folder=${folder:3}
    check "$inputs: the install folder is gone after the removal" gone \
        "$([ -e "$WINEPREFIX/drive_c/${unix_folder//\\//}" ] || echo gone)"
}

# refused_run <msi>: BRENNOWICK_TOOL_FAILURES="log|C:\Users\Public" on the
# command line. ConfigureSecurity, the first action, refuses its CustomActionData
# before any tool starts, naming the property: the installation fails (1603, 67
# in the shell), rolls back, and no later action runs.
refused_run() {
    local msi=$1 log=$work/$stem-refused.install.log tools=$work/tools.log status=0
    rm -f "$tools" "$log"
    WINEDEBUG=$wine_log_channels wine 300 "$loader" "$msiexec" /i "$(windows_path "$msi")" /qn \
        /l*v "$(windows_path "$log")" 'BRENNOWICK_TOOL_FAILURES=log|C:\Users\Public' >"$log.wine.log" 2>&1 || status=$?
    check "$label, a | in the policy: msiexec /i exit code" 67 "$(wine_status $status 67 "$log.wine.log")"
    [ -f "$log" ] || { check "$label, a | in the policy: msiexec wrote its log" "$log" "no log"; return; }
    readable_log "$log"
    check "$label, a | in the policy: ConfigureSecurity returned 1 where scheduled, 0 (failure) where it ran" "1 0 " \
        "$(results_of ConfigureSecurity "$log.utf8")"
    check "$label, a | in the policy: ConfigureSecurity's only line is its refusal" \
        "ConfigureSecurity: BRENNOWICK_TOOL_FAILURES holds a | (CustomActionData has 6 fields, the include writes 5). Nothing was changed." \
        "$(logged_by ConfigureSecurity "$log.utf8")"
    check "$label, a | in the policy: ConfigureASPNETOnIIS64 was scheduled, and never ran" "1 " \
        "$(results_of ConfigureASPNETOnIIS64 "$log.utf8")"
    check "$label, a | in the policy: no tool started" "" "$(cat "$tools" 2>/dev/null | tr -d '\r')"
    local unix_folder=${folder:3}
    check "$label, a | in the policy: the install folder is gone after the rollback" gone \
        "$([ -e "$WINEPREFIX/drive_c/${unix_folder//\\//}" ] || echo gone)"
}

# cacls_starts <network service> <users> <framework>: the six starts of ConfigureSecurity
# (the first on the install folder without its trailing backslash).
cacls_starts() {
    local command
    cacls_commands "$@" | while IFS= read -r command; do printf '%s\t%s\n' "${server}cacls.exe" "$command"; done
}

# cacls_commands <network service> <users> <framework>: the six command lines.
cacls_commands() {
    local two="\" /E /P \"$1\":F IIS_IUSRS:F" three="\" /E /P \"$1\":F \"$2\":F IIS_IUSRS:F"
    local cacls="cacls \""
    printf '%s\n' "$cacls${folder%\\}$two" "${cacls}${folder}web.config$three" \
        "${cacls}${folder}Web Files\" /E /T /P \"$1\":F \"$2\":F IIS_IUSRS:F" \
        "${cacls}${folder}Web Files\\Config$three" "${cacls}${folder}Web Files\\Config\\ServiceConfig.xml$three" \
        "${cacls}${windows}Microsoft.NET\\$3\\v4.0.30319\\Temporary ASP.NET Files$two"
}

# security_log <network service> <users> <framework>: each of the six cacls
# command lines before its exit line, and the action's own line of the second.
security_log() {
    local command number=0
    cacls_commands "$@" | while IFS= read -r command; do
        printf 'Starting: %s\ncacls exited with code 0\n' "$command"
        number=$((number + 1))
        if [ $number -eq 2 ]; then printf '%s\n' "$command"; fi
    done
}
appcmd_exited="Starting: ${windows}system32\\inetsrv\\APPCMD set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false
APPCMD exited with code 0"

# ConfigureSecurity's line after the policy's: the packages ask for the cacls route.
cacls_route='BRENNOWICK_GRANTS_WITH_CACLS is "1": the grants run as cacls commands; warning: cacls follows a junction or link that another account swaps in during its own walk'
users_line='USERS is not readable in a deferred action; using "Users", the name of S-1-5-32-545'
network_service_line='NETWORKSERVICE is not readable in a deferred action; using "NETWORK SERVICE", the name of S-1-5-20'
pool=' set apppool "BrennowickAppPool" /enable32BitAppOnWin64:false'
appcmd="${windows}system32\\inetsrv\\APPCMD"

# The two packages in the e2e prefix (64-bit Windows).
runs_on_64_bit_windows() {
    local machine_msi=$1 package_msi=$2
    local is64='IS_OS_64BIT is not readable in a deferred action; using "1", since Windows is 64-bit'
    local appcmd_start="${windows}system32\\inetsrv\\APPCMD.exe"$'\t'"$appcmd$pool"

    # Nothing set: what the actions read on Windows. 64-bit Windows and Wine's
    # account names come from the machine, each named in one line.
    deferred_run machine "$machine_msi" \
        "$(cacls_starts 'NETWORK SERVICE' Users Framework64)"$'\n'"$appcmd_start"$'\n'"$appcmd_start" \
        "$cacls_route"$'\n'"$is64"$'\n'"$users_line"$'\n'"$network_service_line"$'\n'"$(security_log 'NETWORK SERVICE' Users Framework64)" \
        "$is64
Setting IIS process to 32-bit...
$appcmd$pool
$appcmd_exited
Returned value: 0
Completed." \
        "$is64
Setting IIS process to 64-bit...
$appcmd_exited
Returned value: 0
Completed."

    # All three set (Wine lets the deferred actions read them): used as they are.
    deferred_run package "$package_msi" \
        "$(cacls_starts 'Package Service' 'Package Users' Framework)" \
        "$cacls_route"$'\n'"$(security_log 'Package Service' 'Package Users' Framework)" \
        "Setting IIS process to 32-bit...
Skipping (not 64-bit)...
Completed." \
        "Setting IIS process to 64-bit...
Skipping (not 64-bit)...
Completed."

    refused_run "$machine_msi"
}

# The package that sets nothing on 32-bit Windows: IS_OS_64BIT stays empty,
# said in its line, and the account names still come from the machine.
runs_on_32_bit_windows() {
    local is32='IS_OS_64BIT is not readable in a deferred action; leaving it empty, since Windows is 32-bit'
    deferred_run machine "$1" \
        "$(cacls_starts 'NETWORK SERVICE' Users Framework)" \
        "$cacls_route"$'\n'"$is32"$'\n'"$users_line"$'\n'"$network_service_line"$'\n'"$(security_log 'NETWORK SERVICE' Users Framework)" \
        "$is32
Setting IIS process to 32-bit...
Skipping (not 64-bit)...
Completed." \
        "$is32
Setting IIS process to 64-bit...
Skipping (not 64-bit)...
Completed."
}

deferred_runs() {
    local recorder=$1 machine_msi=$2 package_msi=$3 prefix32
    family_work_folder

    on_machine "64-bit Windows" "$([ "$build" = x86 ] && echo syswow64 || echo system32)" \
        'C:\Program Files (x86)\Brennowick Deferred\' "$wine64"
    trap restore_system_folder EXIT
    place_recorders "$recorder"
    runs_on_64_bit_windows "$machine_msi" "$package_msi"
    restore_system_folder
    trap - EXIT

    # The 32-bit DLL also meets 32-bit Windows: a 32-bit prefix of its own,
    # removed again afterwards.
    if [ "$build" = x86 ]; then
        prefix32=$work/prefix32
        rm -rf "$prefix32"
        export WINEPREFIX=$prefix32
        trap 'wine 60 wineserver -k >/dev/null 2>&1; rm -rf "$prefix32"' EXIT
        WINEARCH=win32 wine 600 /usr/lib/wine/wine wineboot -i >/dev/null 2>&1 \
            && wine 120 wineserver -w || fail "cannot make a 32-bit prefix in $prefix32"
        on_machine "32-bit Windows" system32 'C:\Program Files\Brennowick Deferred\' /usr/lib/wine/wine
        place_recorders "$recorder"
        runs_on_32_bit_windows "$machine_msi"
        restore_system_folder
        wine 60 wineserver -k >/dev/null 2>&1
        rm -rf "$prefix32"
        trap - EXIT
        export WINEPREFIX=$prefix
    fi
    [ $failures -eq 0 ] || fail "DeferredRuns: $failures checks failed (logs in $work)"
}
