# The library's include end to end: Wine's msiexec installs and removes the
# package of IncludeOnly.wxs under several IIS versions, and the package of
# IncludePool.wxs, which creates IIS's pool itself, under IIS 10. Sourced by
# Install/WineTests/run-e2e.sh (command "include"), which provides wine,
# windows_path, fail, $repo, $build, $prefix and $wine64.
#
#   run-e2e.sh include <x64|x86> <prefix> <package.msi> <pool-package.msi> <recorder.exe>

package=${1:-} pool_package=${2:-} recorder=${3:-}
[ -f "$package" ] && [ -f "$pool_package" ] && [ -f "$recorder" ] \
    || fail "usage: run-e2e.sh include $build <prefix> <package.msi> <pool-package.msi> <recorder.exe> (the tests e2e.$build.include-package and e2e.$build.include-pool-package build the packages)"
[ -f "$prefix/system.reg" ] || fail "no prefix in $prefix: the test e2e.$build.prefix makes it"
product=$(msiinfo export "$package" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
[ -n "$product" ] || fail "no ProductCode in $package"
work=$(dirname "$package")/include-runs
rm -rf "$work"
mkdir -p "$work"
# IIS as the registry shows it, in both views as on 64-bit Windows, or with
# "64" as the third argument in the 64-bit view only; the key goes again at
# the end, whatever happened.
set_iis() {
    local major=$1 version=$2 views=${3:-both} file=$work/iis.reg node
    printf 'Windows Registry Editor Version 5.00\n\n' >"$file"
    for node in 'SOFTWARE\Microsoft\InetStp' 'SOFTWARE\Wow6432Node\Microsoft\InetStp'; do
        printf '[-HKEY_LOCAL_MACHINE\\%s]\n\n' "$node" >>"$file"
        [ -n "$major" ] || continue
        [ "$views" = both ] || [ "$node" = 'SOFTWARE\Microsoft\InetStp' ] || continue
        printf '[HKEY_LOCAL_MACHINE\\%s]\n"MajorVersion"=dword:%08x\n"VersionString"="%s"\n\n' \
            "$node" "$major" "$version" >>"$file"
    done
    WINEDEBUG=$wine_log_channels wine 60 "$wine64" regedit /S "$(windows_path "$file")" >"$file.wine.log" 2>&1 \
        || fail "regedit could not write $file$(wine_said "$file.wine.log")"
}
# IIS's files that the pre-flight and the pool action meet, placed for one
# run and taken away again: the recorder stands in for APPCMD in both system
# folders (the pool action's start and the check look in the 64-bit one with
# the redirection off; a 32-bit start that kept it would land in syswow64),
# and IIS's configuration, written into the 64-bit system32 only, holds the
# pool or not. A 32-bit DLL that read it with the redirection on would find
# nothing there.
iis_placed=()
place_appcmd() {
    local folder
    for folder in "$WINEPREFIX/drive_c/windows/system32/inetsrv" "$WINEPREFIX/drive_c/windows/syswow64/inetsrv"; do
        [ -d "$(dirname "$folder")" ] || continue
        [ ! -e "$folder/APPCMD.exe" ] || fail "$folder/APPCMD.exe exists: the recorder cannot stand in for it"
        [ -d "$folder" ] || iis_placed+=("$folder")
        mkdir -p "$folder" && cp "$recorder" "$folder/APPCMD.exe" || fail "cannot place the recorder in $folder"
        iis_placed+=("$folder/APPCMD.exe")
    done
}
# $1: the pool's own line in the configuration (empty: none but the default pool)
place_pool_configuration() {
    local folder=$WINEPREFIX/drive_c/windows/system32/inetsrv/config
    [ -d "$folder" ] || { mkdir -p "$folder" && iis_placed+=("$folder"); }
    printf '\357\273\277<?xml version="1.0" encoding="UTF-8"?>\r\n<configuration>\r\n  <system.applicationHost>\r\n    <applicationPools>\r\n      <add name="DefaultAppPool" />\r\n%b    </applicationPools>\r\n  </system.applicationHost>\r\n</configuration>\r\n' \
        "$1" >"$folder/applicationHost.config" || fail "cannot write IIS's configuration into $folder"
    iis_placed+=("$folder/applicationHost.config")
}
remove_iis_files() {
    local index
    for ((index = ${#iis_placed[@]} - 1; index >= 0; index--)); do
        rm -rf "${iis_placed[index]}"
    done
    iis_placed=()
}
pool_line='      <add name="BrennowickAppPool" managedRuntimeVersion="v4.0" />\r\n'
trap 'remove_iis_files; set_iis "" ""' EXIT
# Our actions that ran in a verbose log, in the order they first started.
ran() {
    iconv -f CP1252 -t UTF-8 "$1" | tr -d '\r' | sed -n 's/^Action start [0-9:]*: \(.*\)\.$/\1/p' \
        | grep -xE 'InitializeProperties|FindIIS|CheckIfIIS7|CheckIISComponents|CheckIIS7CompatibilityComponents|ConfigureSecurity|ConfigureASPNETOnIIS|ConfigureASPNETOnIIS64|StartRequiredServices' \
        | awk '!seen[$0]++' | tr '\n' ' ' | sed 's/ $//'
}
failures=0
# Where the package leaves the configuration actions: after RegisterUser (the
# IIS extension writes its work just before it) and before RegisterProduct.
sequence=$(msiinfo export "$package" InstallExecuteSequence | tr -d '\r')
number_of() { awk -F'\t' -v action="$1" '$1 == action { print $3 }' <<<"$sequence"; }
register_user=$(number_of RegisterUser) register_product=$(number_of RegisterProduct)
for action in SetConfigureSecurityData ConfigureSecurity SetConfigureASPNETOnIISData ConfigureASPNETOnIIS \
    SetConfigureASPNETOnIIS64Data ConfigureASPNETOnIIS64; do
    at=$(number_of $action)
    if [ -n "$at" ] && [ -n "$register_user" ] && [ -n "$register_product" ] \
        && [ "$at" -gt "$register_user" ] && [ "$at" -lt "$register_product" ]; then
        echo "ok [$build] include: $action at $at, between RegisterUser ($register_user) and RegisterProduct ($register_product)"
    else
        failures=$((failures + 1))
        echo "FAIL [$build] include: $action at '${at}', not between RegisterUser ('$register_user') and RegisterProduct ('$register_product')"
    fi
done

checks="CheckIfIIS7 CheckIIS7CompatibilityComponents"
# The first line of each configuration action; and, since wixl leaves the
# rollback and commit types out and this package is not mended, the warning
# that the installation cannot be rolled back.
policy_line='ConfigureSecurity runs its tools with BRENNOWICK_TOOL_FAILURES "log" and no time limit'
restore_warning='Warning: RestoreMachineState ran as an ordinary action, not as a rollback action'
forget_warning='Warning: ForgetMachineState ran as an ordinary action, not as a commit action'
security='Brennowick Include Only\web.config": '
# The include's line that says why the configuration actions do not run: the
# value of BRENNOWICK_SKIPPED, which Wine's verbose log shows at its end.
skipped_line() {
    iconv -f CP1252 -t UTF-8 "$1" | tr -d '\r' | sed -n 's/^Property(S): BRENNOWICK_SKIPPED = //p' | tail -n 1
}
# Removes the product with a verbose log and Wine's own output beside it; a
# failure names the exit code (124: the removal did not end within 300 s)
# and the logs, so that a rare failure can be read afterwards.
remove_logged() {
    local status=0
    WINEDEBUG=$wine_log_channels wine 300 "$wine64" "$msiexec" /x "$product" /qn /l*v "$(windows_path "$1.remove.log")" \
        >"$1.remove.wine.log" 2>&1 || status=$?
    [ $status -eq 0 ] || problems+=("msiexec /x exit code $status$(wine_said "$1.remove.wine.log") (logs: $1.remove.*)")
}

no_iis='IIS was not found: FindIIS found no key SOFTWARE\Microsoft\InetStp'
# InetStp in the 64-bit view only: the x64 DLL sees IIS, the package's search
# (wixl's packages read the 32-bit view, -a x64 too) does not, and the
# include says so; the x86 DLL reads the 32-bit view and finds no IIS.
if [ "$build" = x64 ]; then
    only64_checks=CheckIfIIS7
    only64_skipped="IIS was found (IIS_FOUND = 1), but the package's registry search read no MajorVersion"
else
    only64_checks="" only64_skipped=$no_iis
fi
# name | IIS MajorVersion (empty: no IIS) | VersionString | registry views (both, or 64 alone) |
# msiexec properties | our actions that run between FindIIS and StartRequiredServices | ours
# after it (the configuration actions, after RegisterUser) | the start of BRENNOWICK_SKIPPED's
# value (empty: not set) | texts the install log must hold, ";" between them
while IFS='|' read -r name major version views properties expected configured skipped lines; do
    [ -n "$name" ] || continue
    set_iis "$major" "$version" "$views"
    log=$work/${name//[^A-Za-z0-9]/_}
    status=0
    # shellcheck disable=SC2086 # the properties are words of the command line
    WINEDEBUG=$wine_log_channels wine 300 "$wine64" "$msiexec" /i "$(windows_path "$package")" $properties /qn \
        /l*v "$(windows_path "$log.install.log")" >"$log.install.wine.log" 2>&1 || status=$?
    problems=()
    [ $status -eq 0 ] || problems+=("msiexec /i exit code $status$(wine_said "$log.install.wine.log")")
    if [ -f "$log.install.log" ]; then
        actual=$(ran "$log.install.log")
        service=StartRequiredServices
        [[ " $properties" != *" BRENNOWICK_NO_SERVICE_START="* ]] || service=""
        wanted=$(echo "InitializeProperties FindIIS $expected $service $configured" | tr -s ' ' | sed 's/ $//')
        [ "$actual" = "$wanted" ] || problems+=("actions run: expected \"$wanted\", actual \"$actual\"")
        note=$(skipped_line "$log.install.log")
        if [ -z "$skipped" ]; then
            [ -z "$note" ] || problems+=("BRENNOWICK_SKIPPED set, expected unset: \"$note\"")
        else
            [ "${note#"$skipped"}" != "$note" ] \
                || problems+=("BRENNOWICK_SKIPPED: expected \"$skipped...\", actual \"$note\"")
        fi
        text=$(iconv -f CP1252 -t UTF-8 "$log.install.log")
        IFS=';' read -r -a needles <<<"$lines"
        for needle in "${needles[@]}"; do
            [ -z "$needle" ] || grep -qF -- "$needle" <<<"$text" || problems+=("the install log lacks \"$needle\"")
        done
    else
        problems+=("msiexec /i wrote no log")
    fi
    status=0
    WINEDEBUG=$wine_log_channels wine 300 "$wine64" "$msiexec" /x "$product" /qn /l*v "$(windows_path "$log.remove.log")" \
        >"$log.remove.wine.log" 2>&1 || status=$?
    [ $status -eq 0 ] || problems+=("msiexec /x exit code $status$(wine_said "$log.remove.wine.log")")
    # No log at all tells that msiexec ended before the removal began: its
    # Wine log beside says why.
    if [ ! -f "$log.remove.log" ]; then
        problems+=("msiexec /x wrote no log")
    elif [ "$(ran "$log.remove.log")" != InitializeProperties ]; then
        problems+=("removal ran \"$(ran "$log.remove.log")\" instead of InitializeProperties alone")
    fi
    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok [$build] include: $name"
    else
        failures=$((failures + 1))
        printf 'FAIL [%s] include: %s: %s (logs: %s.*.log)\n' "$build" "$name" "$(IFS=';'; echo "${problems[*]}")" "$log"
    fi
done <<TABLE
no IIS|||both||||$no_iis|
IIS 5.1|5|Version 5.1|both||CheckIfIIS7||IIS was found (IIS_FOUND = 1), but its major version #5 is neither 6 nor 7 or later|
IIS 6.0|6|Version 6.0|both||CheckIfIIS7 CheckIISComponents||IIS 6 was found: the configuration actions run on IIS 7 or later only|
IIS 7.5|7|Version 7.5|both||$checks|ConfigureSecurity ConfigureASPNETOnIIS64||$security;Setting IIS process to 64-bit...
IIS 8.5|8|Version 8.5|both||$checks|ConfigureSecurity ConfigureASPNETOnIIS64||$security;Setting IIS process to 64-bit...
IIS 10.0|10|Version 10.0|both||$checks|ConfigureSecurity ConfigureASPNETOnIIS64||$security;Setting IIS process to 64-bit...;$policy_line
IIS 10.0 in the 64-bit view only|10|Version 10.0|64||$only64_checks||$only64_skipped|
IIS 10.0, APPPOOL_ACTION=ConfigureASPNETOnIIS|10|Version 10.0|both|APPPOOL_ACTION=ConfigureASPNETOnIIS|$checks|ConfigureSecurity ConfigureASPNETOnIIS||Setting IIS process to 32-bit...;system32\inetsrv\APPCMD set apppool "BrennowickAppPool" /enable32BitAppOnWin64:false
IIS 10.0, BRENNOWICK_NO_SERVICE_START=1|10|Version 10.0|both|BRENNOWICK_NO_SERVICE_START=1|$checks|ConfigureSecurity ConfigureASPNETOnIIS64||$security
IIS 10.0, APPPOOL_ACTION=none|10|Version 10.0|both|APPPOOL_ACTION=none|$checks|ConfigureSecurity|APPPOOL_ACTION is "none", neither ConfigureASPNETOnIIS nor ConfigureASPNETOnIIS64|$security
TABLE

# CheckMachineForConfiguration, before any file is copied: under "fail" what
# would fail an action ends the installation there (no InstallFiles), with an
# error that names it and what makes it right (the log then shows no
# InstallValidate, which comes before any file action); BRENNOWICK_NO_SERVICE_START
# leaves the service out; under "log" the same list is a line and the
# installation goes on; what fails no action is a note under either.
# The machine has no service "Quorvane Authentication Service 9" here, and
# Wine knows no IIS_IUSRS (no IIS): granted by SID that is a note, with
# BRENNOWICK_GRANTS_WITH_CACLS=1 (cacls looks the name up) a stop. ASP.NET 4's
# temporary folder is made for the rows that say so, and is then not listed.
# IIS's files: none; "pool" or "no pool": APPCMD, and IIS's configuration
# with or without the pool; "no configuration": APPCMD alone. (ConfigureSecurity
# skipping a missing target under "fail" is shown by the Configuration family.)
service_missing='the service "Quorvane Authentication Service 9" is not installed, and StartRequiredServices starts it: install (register) the service first, or set BRENNOWICK_NO_SERVICE_START=1'
no_iis_users='the group IIS_IUSRS (SID S-1-5-32-568) has no name on this machine'
pool_config='C:\windows\system32\inetsrv\config\applicationHost.config'
no_pool="IIS has no application pool \"BrennowickAppPool\" (\"$pool_config\" holds none), and ConfigureASPNETOnIIS64 changes it: create the pool first"
stops='BRENNOWICK_TOOL_FAILURES is "fail": the installation stops here, before any file is copied.'
noted='CheckMachineForConfiguration: noted for the configuration actions that will run'
framework=$WINEPREFIX/drive_c/windows/Microsoft.NET/Framework64/v4.0.30319/Temporary\ ASP.NET\ Files
framework_made=""
# name | IIS MajorVersion | msiexec properties | make the framework folder (yes/no) | IIS's files |
# msiexec's exit code as the shell sees it | texts the log must hold, ";" between them | texts it must not hold
while IFS='|' read -r name major properties make_framework iis_files code lines absent; do
    [ -n "$name" ] || continue
    set_iis "$major" "Version $major.0"
    if [ "$make_framework" = yes ] && [ ! -d "$framework" ]; then
        mkdir -p "$framework" && framework_made=$framework
    fi
    case $iis_files in
    pool) place_appcmd && place_pool_configuration "$pool_line" ;;
    'no pool') place_appcmd && place_pool_configuration "" ;;
    'no configuration') place_appcmd ;;
    esac
    log=$work/check-${name//[^A-Za-z0-9]/_}
    status=0
    # shellcheck disable=SC2086 # the properties are words of the command line
    WINEDEBUG=$wine_log_channels wine 300 "$wine64" "$msiexec" /i "$(windows_path "$package")" $properties /qn \
        /l*v "$(windows_path "$log.install.log")" >"$log.install.wine.log" 2>&1 || status=$?
    problems=()
    [ "$status" -eq "$code" ] || problems+=("msiexec /i exit code $status, expected $code$(wine_said "$log.install.wine.log")")
    text=$(iconv -f CP1252 -t UTF-8 "$log.install.log" 2>/dev/null | tr -d '\r')
    IFS=';' read -r -a needles <<<"$lines"
    for needle in "${needles[@]}"; do
        [ -z "$needle" ] || grep -qF -- "$needle" <<<"$text" || problems+=("the install log lacks \"$needle\"")
    done
    IFS=';' read -r -a needles <<<"$absent"
    for needle in "${needles[@]}"; do
        [ -z "$needle" ] || ! grep -qF -- "$needle" <<<"$text" || problems+=("the install log holds \"$needle\"")
    done
    if [ "$status" -eq 0 ]; then
        remove_logged "$log"
    fi
    remove_iis_files
    if [ -n "$framework_made" ]; then
        rm -rf "$WINEPREFIX/drive_c/windows/Microsoft.NET/Framework64/v4.0.30319/Temporary ASP.NET Files"
        framework_made=""
    fi
    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok [$build] include: the check before the files, $name"
    else
        failures=$((failures + 1))
        printf 'FAIL [%s] include: the check before the files, %s: %s (log: %s.install.log)\n' "$build" "$name" \
            "$(IFS=';'; echo "${problems[*]}")" "$log"
    fi
done <<TABLE
fail, no IIS, no service||BRENNOWICK_TOOL_FAILURES=fail|no||67|CheckMachineForConfiguration: the configuration actions that will run (StartRequiredServices) miss on this machine: $service_missing;$stops|: InstallValidate.
fail, no IIS, BRENNOWICK_NO_SERVICE_START=1||BRENNOWICK_TOOL_FAILURES=fail BRENNOWICK_NO_SERVICE_START=1|no||0|CheckMachineForConfiguration: no configuration action will run; nothing to check|
log, IIS 10, no service|10|BRENNOWICK_TOOL_FAILURES=log|no||0|CheckMachineForConfiguration: the configuration actions that will run (StartRequiredServices, ConfigureSecurity, ConfigureASPNETOnIIS64) miss on this machine: $service_missing;BRENNOWICK_TOOL_FAILURES is "log": the installation goes on|
fail, IIS 10, no service|10|BRENNOWICK_TOOL_FAILURES=fail|yes||67|CheckMachineForConfiguration: the configuration actions that will run (StartRequiredServices, ConfigureSecurity, ConfigureASPNETOnIIS64) miss on this machine: $service_missing|: InstallValidate.
fail, IIS 10, BRENNOWICK_NO_SERVICE_START=1, no pool action: no IIS_IUSRS is a note|10|BRENNOWICK_TOOL_FAILURES=fail BRENNOWICK_NO_SERVICE_START=1 APPPOOL_ACTION=none|yes||0|$noted (ConfigureSecurity), none of which fails them: $no_iis_users (error 1332): ConfigureSecurity grants to the SID all the same;Action start|miss on this machine;ASP.NET 4's temporary folder
fail, IIS 10, BRENNOWICK_NO_SERVICE_START=1, no pool action, BRENNOWICK_GRANTS_WITH_CACLS=1: no IIS_IUSRS stops|10|BRENNOWICK_TOOL_FAILURES=fail BRENNOWICK_NO_SERVICE_START=1 APPPOOL_ACTION=none BRENNOWICK_GRANTS_WITH_CACLS=1|yes||67|CheckMachineForConfiguration: the configuration actions that will run (ConfigureSecurity) miss on this machine: $no_iis_users (error 1332), and ConfigureSecurity names it in its cacls commands under BRENNOWICK_GRANTS_WITH_CACLS=1: install IIS (the Web Server role), which makes it;$stops|: InstallValidate.
fail, IIS 10, BRENNOWICK_NO_SERVICE_START=1, no pool in IIS's configuration|10|BRENNOWICK_TOOL_FAILURES=fail BRENNOWICK_NO_SERVICE_START=1|yes|no pool|67|CheckMachineForConfiguration: the configuration actions that will run (ConfigureSecurity, ConfigureASPNETOnIIS64) miss on this machine: $no_pool;$stops|: InstallValidate.;APPCMD is not there
fail, IIS 10, BRENNOWICK_NO_SERVICE_START=1, the pool in IIS's configuration|10|BRENNOWICK_TOOL_FAILURES=fail BRENNOWICK_NO_SERVICE_START=1|yes|pool|0|Setting IIS process to 64-bit...;: InstallValidate.|miss on this machine;BrennowickAppPool", which ConfigureASPNETOnIIS64 changes
fail, IIS 10, BRENNOWICK_NO_SERVICE_START=1, no IIS configuration|10|BRENNOWICK_TOOL_FAILURES=fail BRENNOWICK_NO_SERVICE_START=1|yes|no configuration|0|whether IIS has the application pool "BrennowickAppPool", which ConfigureASPNETOnIIS64 changes, could not be checked: "$pool_config" could not be read (error 3);Setting IIS process to 64-bit...|miss on this machine
log, IIS 10, BRENNOWICK_NO_SERVICE_START=1, no pool in IIS's configuration|10|BRENNOWICK_NO_SERVICE_START=1|yes|no pool|0|CheckMachineForConfiguration: the configuration actions that will run (ConfigureSecurity, ConfigureASPNETOnIIS64) miss on this machine: $no_pool;BRENNOWICK_TOOL_FAILURES is "log": the installation goes on;Setting IIS process to 64-bit...|
unknown policy|10|BRENNOWICK_TOOL_FAILURES=stop|no||67|CheckMachineForConfiguration: BRENNOWICK_TOOL_FAILURES is "stop"; it must be empty, "log" or "fail". No file has been installed.|: InstallValidate.
TABLE

# The same package with the types wixl writes for Execute="rollback" and
# "commit" (2113: no rollback or commit bit): RestoreMachineState and
# ForgetMachineState run at once, as ordinary actions, and each warns that
# the installation cannot be rolled back, and how to fix the package.
unfixed_run() {
    local folder=$work/unfixed msi log=$work/unfixed status=0 problems=() text
    mkdir -p "$folder"
    msi=$folder/IncludeOnly-unfixed.msi
    cp "$package" "$msi"
    msiinfo export "$msi" CustomAction | tr -d '\r' | awk -F'\t' -v OFS='\t' '
        NR > 3 && ($1 == "RestoreMachineState" || $1 == "ForgetMachineState") { $2 = 2113 }
        { printf "%s\r\n", $0 }' >"$folder/CustomAction.idt"
    (cd "$folder" && msibuild "$msi" -i CustomAction.idt) || fail "msibuild could not write the types into $msi"
    set_iis "" ""
    WINEDEBUG=$wine_log_channels wine 300 "$wine64" "$msiexec" /i "$(windows_path "$msi")" /qn \
        /l*v "$(windows_path "$log.install.log")" >"$log.install.wine.log" 2>&1 || status=$?
    [ $status -eq 0 ] || problems+=("msiexec /i exit code $status$(wine_said "$log.install.wine.log")")
    text=$(iconv -f CP1252 -t UTF-8 "$log.install.log" 2>/dev/null | tr -d '\r')
    for needle in "$restore_warning" "$forget_warning" 'so this installation cannot be rolled back' \
        'Fix the package: give RestoreMachineState the type 3393' 'Fix the package: give ForgetMachineState the type 3649'; do
        grep -qF -- "$needle" <<<"$text" || problems+=("the install log lacks \"$needle\"")
    done
    remove_logged "$log"
    # No commit action ran: the record of the machine's state stays behind,
    # as the warning says; it goes here, so that no later case finds it.
    local record="$WINEPREFIX/drive_c/windows/Installer/$product.brennowick-state"
    [ -f "$record" ] || problems+=("no record was left behind, though no commit action ran")
    rm -f "$record"
    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok [$build] include: a package without the rollback and commit types warns that it cannot roll back"
    else
        failures=$((failures + 1))
        printf 'FAIL [%s] include: the package without the rollback and commit types: %s (log: %s.install.log)\n' \
            "$build" "$(IFS=';'; echo "${problems[*]}")" "$log"
    fi
}
unfixed_run

# The package that creates the pool where the IIS extension would (5999, just
# before RegisterUser), and says so with BRENNOWICK_POOL_CREATED_LATER: under
# "fail", with IIS's configuration not holding the pool yet, the check lets
# it pass, the stand-in for APPCMD records both starts, and the include's
# pool action must change the pool after it was created.
pool_run() {
    local log=$work/pool tools=$work/pool-tools.log status=0 created changed text
    export BRENNOWICK_E2E_RECORDER_LOG
    BRENNOWICK_E2E_RECORDER_LOG=$(windows_path "$tools")
    rm -f "$tools"
    place_appcmd
    place_pool_configuration ""
    set_iis 10 "Version 10.0"
    WINEDEBUG=$wine_log_channels wine 300 "$wine64" "$msiexec" /i "$(windows_path "$pool_package")" \
        BRENNOWICK_TOOL_FAILURES=fail BRENNOWICK_NO_SERVICE_START=1 /qn \
        /l*v "$(windows_path "$log.install.log")" >"$log.install.wine.log" 2>&1 || status=$?
    local problems=()
    [ $status -eq 0 ] || problems+=("msiexec /i exit code $status$(wine_said "$log.install.wine.log")")
    text=$(iconv -f CP1252 -t UTF-8 "$log.install.log" 2>/dev/null | tr -d '\r')
    ! grep -qF -- 'IIS has no application pool' <<<"$text" \
        || problems+=("the check looked for the pool that the package creates later")
    created=$(grep -n 'add apppool /name:"BrennowickAppPool"' "$tools" 2>/dev/null | cut -d: -f1)
    changed=$(grep -n 'set apppool "BrennowickAppPool" /enable32BitAppOnWin64:false' "$tools" 2>/dev/null | cut -d: -f1)
    if [ -z "$created" ] || [ -z "$changed" ]; then
        problems+=("APPCMD was not started to create and then change the pool: $(tr -d '\r' <"$tools" 2>/dev/null | tr '\n' ';')")
    elif [ "$created" -ge "$changed" ]; then
        problems+=("the pool was changed (start $changed) before it was created (start $created)")
    fi
    local code
    code=$(msiinfo export "$pool_package" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
    status=0
    WINEDEBUG=$wine_log_channels wine 300 "$wine64" "$msiexec" /x "$code" /qn /l*v "$(windows_path "$log.remove.log")" \
        >"$log.remove.wine.log" 2>&1 || status=$?
    [ $status -eq 0 ] || problems+=("msiexec /x exit code $status$(wine_said "$log.remove.wine.log")")
    remove_iis_files
    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok [$build] include: the package creates the pool before RegisterUser, the pool action changes it afterwards"
    else
        failures=$((failures + 1))
        printf 'FAIL [%s] include: pool created by the package: %s (logs: %s.*.log, %s)\n' "$build" \
            "$(IFS=';'; echo "${problems[*]}")" "$log" "$tools"
    fi
}
pool_run

[ $failures -eq 0 ] || fail "include: $failures checks failed"
