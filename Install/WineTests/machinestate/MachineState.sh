# MachineState end to end: an installation that fails after the
# configuration actions is rolled back, and RestoreMachineState puts back the
# pool's flag and the service's state that SaveMachineState recorded (the
# service stopped again because StartRequiredServices left word of its
# start); a successful one leaves no record behind; an APPCMD list that
# exits with 5 leaves the flag as the installation made it. Sourced by
# Install/WineTests/run-e2e.sh (command "machinestate"), which provides wine,
# windows_path, fail, $repo, $build, $prefix and $wine64; it calls
# machine_state_runs.
#
#   run-e2e.sh machinestate <x64|x86> <prefix> <standin.exe> <service.exe> <dll> <MachineState.wxs>
#
# The package (machinestate/MachineState.wxs) is the include, the
# application's folder and an action of its own that fails on purpose after
# the configuration actions when FAIL_ON_PURPOSE is set. It is built here with
# wixl around the tree's DLL and given the rollback and commit types wixl
# leaves out. IIS 10 is in the registry; the stand-in takes APPCMD's place in
# the 64-bit system32\inetsrv and keeps the pool's enable32BitAppOnWin64 in a
# file; net is Wine's own, with the suite's service registered under the
# library's service name. Wine keeps access lists only as a file's Unix mode
# (its lists never hold an entry of NETWORK SERVICE, IIS_IUSRS or Users), so
# the entries' round trip is shown on the simulated Windows (host tests);
# here the log shows each target recorded, each one as recorded or gone, the
# summary lines, and the record written and deleted.
# Wine 8 cannot make junctions (mklink /J makes nothing) and its net finds a
# service by key name only: links and display names are shown on the
# simulated Windows only.

family=MachineState
# shellcheck source=../install-log.sh
source "$repo/Install/WineTests/install-log.sh"
# shellcheck source=../rollback-types.sh
source "$repo/Install/WineTests/rollback-types.sh"

service_name='Quorvane Authentication Service 9'
folder='C:\Program Files (x86)\Brennowick Machine State'
code='{3D9B6A21-7C45-4E8F-A1B2-5C6D7E8F9A0B}'
record="C:\\windows\\Installer\\$code.brennowick-state"
appcmd_placed=()

set_iis() {
    local file=$work/iis.reg node
    printf 'Windows Registry Editor Version 5.00\n\n' >"$file"
    for node in 'SOFTWARE\Microsoft\InetStp' 'SOFTWARE\Wow6432Node\Microsoft\InetStp'; do
        printf '[-HKEY_LOCAL_MACHINE\\%s]\n\n' "$node" >>"$file"
        [ -n "$1" ] || continue
        printf '[HKEY_LOCAL_MACHINE\\%s]\n"MajorVersion"=dword:%08x\n"VersionString"="Version %s.0"\n\n' \
            "$node" "$1" "$1" >>"$file"
    done
    WINEDEBUG=$wine_log_channels wine 60 "$wine64" regedit /S "$(windows_path "$file")" >"$file.wine.log" 2>&1 \
        || fail "regedit could not write $file$(wine_said "$file.wine.log")"
}
clean_up() {
    remove_service
    set_iis ""
    local i
    for ((i = ${#appcmd_placed[@]} - 1; i >= 0; i--)); do rm -rf "${appcmd_placed[i]}"; done
    appcmd_placed=()
    rm -f "$WINEPREFIX/drive_c/windows/Installer/$code.brennowick-state" \
        "$WINEPREFIX/drive_c/windows/Installer/$code.brennowick-started"
}
records_left() { find "$WINEPREFIX/drive_c/windows/Installer" -maxdepth 1 -name '*.brennowick-*' -printf '%f\n' 2>/dev/null; }

# msiexec_run <name> <expected exit code> <msiexec arguments...>
msiexec_run() {
    local name=$1 expected=$2 status=0
    shift 2
    log=$work/$name.log
    WINEDEBUG=$wine_log_channels wine 600 "$wine64" "$msiexec" "$@" /qn /l*v "$(windows_path "$log")" \
        >"$log.wine.log" 2>&1 || status=$?
    check "$name: msiexec $1 exit code" "$expected" "$(wine_status $status "$expected" "$log.wine.log")"
    [ -f "$log" ] || : >"$log"
    readable_log "$log"
}

# machine_state_machine <standin.exe> <service.exe> <dll> <MachineState.wxs>:
# the package built in $work ($msi) with its rollback and commit types; IIS 10
# in the registry, the stand-in for APPCMD keeping the pool's flag in $flag
# ("true"), the suite's service registered and stopped. clean_up undoes it.
machine_state_machine() {
    local standin=$1 service=$2 dll=$3 source=$4 inetsrv types
    msi=$work/MachineState.msi
    (cd "$(dirname "$dll")" && wixl -a "$build" -D BrennowickInstallCADll="$(basename "$dll")" -o "$msi" "$source") \
        || fail "wixl could not build $(basename "$source")"
    fix_rollback_types "$msi" || fail "the rollback and commit types could not be set in $msi"
    types=$(msiinfo export "$msi" CustomAction | tr -d '\r' | awk -F'\t' '$1 ~ /^(Restore|Save|Forget)MachineState$/ { print $1 "=" $2 }' | sort | tr '\n' ' ')
    check "the package's types: rollback (1280 + 2048 + 64 + 1), deferred, commit (1536 + 2048 + 64 + 1)" \
        "ForgetMachineState=3649 RestoreMachineState=3393 SaveMachineState=3073 " "$types"

    clean_up
    set_iis 10
    inetsrv=$WINEPREFIX/drive_c/windows/system32/inetsrv
    [ -d "$inetsrv" ] || { mkdir -p "$inetsrv" && appcmd_placed+=("$inetsrv"); }
    [ ! -e "$inetsrv/APPCMD.exe" ] || fail "$inetsrv/APPCMD.exe exists: the stand-in cannot take its place"
    flag=$work/pool-flag
    printf 'true' >"$flag"
    cp "$standin" "$inetsrv/APPCMD.exe" && appcmd_placed+=("$inetsrv/APPCMD.exe" "$inetsrv/APPCMD.standin") \
        || fail "cannot place the stand-in in $inetsrv"
    printf '%s\n' 'when list apppool' "show $(windows_path "$flag")" \
        'when /enable32BitAppOnWin64:true' "keep $(windows_path "$flag") true" \
        'when /enable32BitAppOnWin64:false' "keep $(windows_path "$flag") false" >"$inetsrv/APPCMD.standin"
    cp "$service" "$work/BrennowickTestService.exe"
    sc create "$service_name" binPath= "$(windows_path "$work/BrennowickTestService.exe")" >/dev/null
}

machine_state_runs() {
    local inetsrv=$WINEPREFIX/drive_c/windows/system32/inetsrv
    family_work_folder
    trap clean_up EXIT
    machine_state_machine "$@"
    check "before: the pool runs 32-bit applications, the service is stopped" "true STOPPED" "$(cat "$flag") $(service_state)"

    # 1. The installation fails after the configuration: the rollback puts the
    #    pool's flag back and stops the service again.
    msiexec_run failed 67 /i "$(windows_path "$msi")" FAIL_ON_PURPOSE=1
    check "failed: the configuration actions ran" "1 1 |1 1 |1 1 " \
        "$(results_of StartRequiredServices "$log.utf8")|$(results_of ConfigureSecurity "$log.utf8")|$(results_of ConfigureASPNETOnIIS64 "$log.utf8")"
    check "failed: the pool's flag and the service are as they were" "true STOPPED" "$(cat "$flag") $(service_state)"
    local saved restored line target
    saved=$(logged_by SaveMachineState "$log.utf8")
    restored=$(logged_by RestoreMachineState "$log.utf8")
    echo "$saved" | sed 's/^/    save: /'
    echo "$restored" | sed 's/^/    restore: /'
    # Wine's engine removes what the installation created before it runs the
    # rollback actions (Windows undoes its script in reverse order, after
    # them): there a file or folder of the package is gone, and its step says
    # so in one line, never as an error. Wine's lists hold none of the
    # granted accounts' entries: one still there is as recorded, and is not
    # set again.
    local put_back granted='the entries of NETWORK SERVICE, IIS_IUSRS and Users'
    for target in "$folder" "$folder\\web.config" "$folder\\Web Files" "$folder\\Web Files\\Config"; do
        line=$(grep -F "Recorded $target (" <<<"$saved")
        case $line in
            "Recorded $target (folder): $granted: none" | "Recorded $target (file): $granted: none") ;;
            *) check "failed: Save's line for $target" "Recorded $target (folder or file): $granted: none" "$line" ;;
        esac
        put_back=$(grep -F -e "on $target are as recorded" -e "$target is no longer there" <<<"$restored" |
            grep -v -F "$target\\" | head -n 1)
        case $put_back in
            "The entries of NETWORK SERVICE, IIS_IUSRS and Users on $target are as recorded: left as they are") ;;
            "$target is no longer there: nothing to put back" | "$target is no longer there, with what it held: nothing to put back") ;;
            *) check "failed: Restore's line for $target (as recorded, or no longer there)" \
                "$target is no longer there: nothing to put back" "$put_back" ;;
        esac
    done
    check "failed: Restore wrote no error for what the installation removed" "" \
        "$(grep -F -e 'Could not put back the entries' -e 'error 2' -e 'error 3' <<<"$restored")"
    check "failed: Restore ended with its summary line, the record deleted" \
        "Rollback of the machine's state: ... put back ...; the record $record is deleted" \
        "$(tail -n 1 <<<"$restored" | sed -E 's/^(Rollback of the machine.s state: )[0-9]+ put back.*(; the record .*)$/\1... put back ...\2/')"
    check "failed: Save and Restore on a target that is not there" \
        "$folder\\Web Files\\Config\\ServiceConfig.xml does not exist: nothing to put back|$folder\\Web Files\\Config\\ServiceConfig.xml did not exist before: left as it is" \
        "$(grep -F "ServiceConfig.xml does not" <<<"$saved")|$(grep -F "ServiceConfig.xml did not" <<<"$restored")"
    check "failed: Save recorded the pool, the service and the record" \
        "enable32BitAppOnWin64 of BrennowickAppPool: true
Service $service_name: stopped
The machine's state is recorded in $record" \
        "$(grep -E '^(enable32BitAppOnWin64|Service |The machine)' <<<"$saved" | sed 's/ ([0-9]* entries)$//')"
    check "failed: Restore put the pool and the service back and deleted the record" \
        "Put back enable32BitAppOnWin64 of BrennowickAppPool as true
Put back the service $service_name as not running: net exited with code 0, the service is stopped now
Deleted the record $record" \
        "$(grep -E '^(Put back enable32|Put back the service|Deleted the record)' <<<"$restored")"
    check "failed: ForgetMachineState did not run" "" "$(logged_by ForgetMachineState "$log.utf8")"
    check "failed: no record is left" "" "$(records_left)"

    # 2. The same installation, successful: the configuration stays, the
    #    commit action deletes the record. ConfigureSecurity grants by itself
    #    (no cacls starts), one line per target. Before it, another account
    #    has planted in Web Files a second name (a hard link) of a file
    #    outside the install folder: the grant leaves it alone, with a line,
    #    and the file keeps its Unix mode and change time (Wine's only trace
    #    of an access list set on it).
    local unix_folder="$WINEPREFIX/drive_c/Program Files (x86)/Brennowick Machine State"
    local outside="$WINEPREFIX/drive_c/brennowick-outside.txt" outside_before
    mkdir -p "$unix_folder/Web Files" && printf 'not the product'"'"'s\n' >"$outside" && chmod 644 "$outside" \
        && ln "$outside" "$unix_folder/Web Files/planted.txt" || fail "cannot plant a hard link in $unix_folder/Web Files"
    outside_before=$(stat -c '%a %Z' "$outside")
    sleep 1  # a change time in a later second shows any change
    msiexec_run installed 0 /i "$(windows_path "$msi")"
    check "installed: the file outside the install folder kept its mode and change time" "$outside_before" \
        "$(stat -c '%a %Z' "$outside")"
    local granted_lines names='NETWORK SERVICE, Users and S-1-5-32-568' web="$folder\\Web Files"
    granted_lines=$(logged_by ConfigureSecurity "$log.utf8")
    check "installed: ConfigureSecurity started no cacls" "" "$(grep -F 'Starting: cacls' "$log.utf8")"
    check "installed: ConfigureSecurity named the hard link as left alone" \
        "Left alone: \"$web\\planted.txt\" is a file with more than one name (a hard link), whose one access list is also that of its other names" \
        "$(grep -F 'Left alone:' <<<"$granted_lines")"
    check "installed: ConfigureSecurity's line for each target of the install folder" \
        "Granted full control of \"$folder\" to NETWORK SERVICE and S-1-5-32-568
Granted full control of \"$folder\\web.config\" to $names
Granted full control of \"$web\" to $names
Below \"$web\", $names got full control on 1 objects, 0 had it already, 1 left alone (0 reparse points, 1 files with more than one name), 0 could not be changed
Granted full control of \"$web\\Config\" to $names
Skipped \"$web\\Config\\ServiceConfig.xml\": it does not exist, so nothing is granted on it" \
        "$(grep -E '^(Granted|Below|Skipped|Full control of)' <<<"$granted_lines" | grep -F "$folder")"
    check "installed: the pool runs 64-bit, the service runs" "false RUNNING" "$(cat "$flag") $(service_state)"
    check "installed: ForgetMachineState deleted the record, and said so in its summary" "Deleted the record $record
Commit of the machine's state: the installation is complete and nothing is put back; the record $record is deleted" \
        "$(logged_by ForgetMachineState "$log.utf8")"
    check "installed: RestoreMachineState did not run" "" "$(logged_by RestoreMachineState "$log.utf8")"
    check "installed: no record is left" "" "$(records_left)"

    # 3. Removal undoes nothing and records nothing.
    msiexec_run removed 0 /x "$code"
    rm -rf "$unix_folder" "$outside"
    check "removed: the library's rollback actions did not run" "||" \
        "$(logged_by SaveMachineState "$log.utf8")|$(logged_by RestoreMachineState "$log.utf8")|$(logged_by ForgetMachineState "$log.utf8")"
    check "removed: no record is left" "" "$(records_left)"

    # 4. APPCMD list exits with 5 (access denied): the flag could not be
    #    read, so it is not put back (never "the pool does not exist"), and
    #    stays as the pool action set it.
    printf 'true' >"$flag"
    printf '%s\n' 'when list apppool' 'line ERROR ( message:Access is denied. )' 'exit 5' \
        'when /enable32BitAppOnWin64:true' "keep $(windows_path "$flag") true" \
        'when /enable32BitAppOnWin64:false' "keep $(windows_path "$flag") false" >"$inetsrv/APPCMD.standin"
    msiexec_run unreadable 67 /i "$(windows_path "$msi")" FAIL_ON_PURPOSE=1
    saved=$(logged_by SaveMachineState "$log.utf8")
    restored=$(logged_by RestoreMachineState "$log.utf8")
    check "unreadable: the pool action ran" "1 1 " "$(results_of ConfigureASPNETOnIIS64 "$log.utf8")"
    check "unreadable: Save says the flag could not be read, and never that the pool does not exist" \
        "The enable32BitAppOnWin64 of BrennowickAppPool could not be read (APPCMD exited with code 5): it will not be put back|" \
        "$(grep -F 'could not be read' <<<"$saved")|$(grep -F 'does not exist' <<<"$saved" | grep -F BrennowickAppPool)"
    check "unreadable: Restore leaves the flag alone" "|false" \
        "$(grep -F 'enable32BitAppOnWin64' <<<"$restored")|$(cat "$flag")"
    check "unreadable: no record is left" "" "$(records_left)"

    clean_up
    trap - EXIT
    [ $failures -eq 0 ] || fail "MachineState: $failures checks failed (logs in $work)"
}
