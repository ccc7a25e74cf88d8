#!/bin/bash
# Runs the end-to-end driver under Wine for CTest (see README.md).
#
#   run-e2e.sh prefix  <x64|x86> <prefix>                            a fresh prefix, its wineserver kept running
#   run-e2e.sh family  <x64|x86> <prefix> <driver.exe> <dll> <family>   one family, each language in its own process
#   run-e2e.sh deferred <x64|x86> <prefix> <recorder.exe> <machine.msi> <package.msi>
#                                                                    the DeferredRuns packages through msiexec
#   run-e2e.sh cleanup <x64|x86> <prefix>                            stops the wineserver, removes the prefix
#   run-e2e.sh package <x64|x86> <package.wxs> <dll> <package.msi>   builds a package around the DLL with wixl
#   run-e2e.sh include <x64|x86> <prefix> <package.msi>              installs and removes the include's package
#                                                                    under each IIS version of its table
#   run-e2e.sh runaction <x64|x86> <prefix> <RunAction.exe> <dll> <recorder.exe> <module.def> <package.msi>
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
    echo "e2e [$build]: built $output"
    exit 0
fi

export WINEPREFIX=$prefix
export WINEDEBUG=-all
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

# ---- DeferredRuns: msiexec runs the configuration actions deferred ----------
# The packages (deferred/DeferredRuns.wxs) run ConfigureSecurity,
# ConfigureASPNETOnIIS and ConfigureASPNETOnIIS64 deferred without
# impersonation. Wine lets a deferred action read every property; Windows does
# not, so the package that sets none of IS_OS_64BIT, USERS and NETWORKSERVICE
# shows what the actions meet on Windows. The recorder stands in for cacls and
# APPCMD in the system folder of the custom-action server: system32 for the
# 64-bit DLL, syswow64 for the 32-bit one in a 64-bit prefix (its system32 is
# redirected there).

failures=0

# check <what> <expected> <actual>: one check; a failure shows the difference.
check() {
    if [ "$2" = "$3" ]; then
        echo "ok [$build] DeferredRuns: $1"
    else
        echo "FAIL [$build] DeferredRuns: $1"
        diff --label expected --label actual -u <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

# The lines the action logged where it ran: its last block in the log.
logged_by() {
    awk -v start="^Action start [0-9:]+: $1[.]\$" -v ended="^Action ended [0-9:]+: $1[.] " '
        $0 ~ start { block = ""; inside = 1; next }
        inside && $0 ~ ended { inside = 0; last = block; next }
        inside { block = block $0 "\n" }
        END { printf "%s", last }' "$2"
}

# Every "Return value N" of the action: where it was scheduled and where it ran.
results_of() { sed -n "s/^Action ended [0-9:]*: $1[.] Return value \([0-9]*\)[.]\$/\1/p" "$2" | tr '\n' ' '; }

# The machine of the runs that follow, as the actions see it: the Windows
# folder, the system folder the recorders are started from, the packages'
# install folder, and the Wine loader that runs msiexec.
windows='C:\windows\'
# on_machine <label> <system folder name> <install folder> <loader>
on_machine() {
    label=$1
    stem=windows${1%%-*}
    system_folder=$WINEPREFIX/drive_c/windows/$2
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
    [ -e "$system_folder/cacls.exe$aside" ] || mv "$system_folder/cacls.exe" "$system_folder/cacls.exe$aside" \
        || fail "cannot move Wine's cacls.exe aside in $system_folder"
    placed_appcmd=1
    cp "$1" "$system_folder/cacls.exe" && cp "$1" "$system_folder/inetsrv/APPCMD.exe" \
        || fail "cannot copy the recorder into $system_folder"
}
restore_system_folder() {
    [ -z "$placed_appcmd" ] || rm -f "$system_folder/inetsrv/APPCMD.exe"
    [ -z "$made_inetsrv" ] || rmdir "$system_folder/inetsrv"
    [ ! -e "$system_folder/cacls.exe$aside" ] || mv -f "$system_folder/cacls.exe$aside" "$system_folder/cacls.exe"
    placed_appcmd= made_inetsrv=
    check "$label: Wine's cacls.exe is back" present "$([ -f "$system_folder/cacls.exe" ] && echo present)"
}

# deferred_run <inputs> <msi> <expected starts> <expected lines of ConfigureSecurity,
#              ConfigureASPNETOnIIS, ConfigureASPNETOnIIS64>: one installation and its removal.
deferred_run() {
    local inputs="$label, $1 inputs" msi=$2 starts=$3 log=$work/$stem-$1.install.log
    local tools=$work/tools.log status=0 code action i=4
    rm -f "$tools" "$log"
    wine 300 "$loader" msiexec /i "$(windows_path "$msi")" /qn /l*v "$(windows_path "$log")" >/dev/null 2>&1 || status=$?
    check "$inputs: msiexec /i exit code" 0 $status
    [ -f "$log" ] || { check "$inputs: msiexec wrote its log" "$log" "no log"; return; }
    iconv -f CP1252 -t UTF-8 "$log" | tr -d '\r' >"$log.utf8"
    for action in ConfigureSecurity ConfigureASPNETOnIIS ConfigureASPNETOnIIS64; do
        check "$inputs: $action returned 1 where scheduled and where run" "1 1 " "$(results_of $action "$log.utf8")"
        check "$inputs: $action logged" "${!i}" "$(logged_by $action "$log.utf8")"
        i=$((i + 1))
    done
    check "$inputs: programs started (program, command line)" "$starts" "$(tr -d '\r' <"$tools" 2>/dev/null)"

    code=$(sed -n 's/^Property(S): ProductCode = //p' "$log.utf8" | tail -n 1)
    [ -n "$code" ] || { check "$inputs: the log names the product code" "a product code" "none"; return; }
    status=0
    wine 300 "$loader" msiexec /x "$code" /qn /l*v "$(windows_path "${log%.install.log}.remove.log")" >/dev/null 2>&1 \
        || status=$?
    check "$inputs: msiexec /x $code exit code" 0 $status
    local unix_folder=${folder:3}
    check "$inputs: the install folder is gone after the removal" gone \
        "$([ -e "$WINEPREFIX/drive_c/${unix_folder//\\//}" ] || echo gone)"
}

# cacls_starts <network service> <users> <framework>: the six starts of ConfigureSecurity.
cacls_starts() {
    local two="\" /E /P \"$1\":F IIS_IUSRS:F" three="\" /E /P \"$1\":F \"$2\":F IIS_IUSRS:F"
    local cacls="${server}cacls.exe"$'\t'"cacls \""
    printf '%s\n' "$cacls$folder\\$two" "${cacls}${folder}web.config$three" \
        "${cacls}${folder}Web Files\" /E /T /P \"$1\":F \"$2\":F IIS_IUSRS:F" \
        "${cacls}${folder}Web Files\\Config$three" "${cacls}${folder}Web Files\\Config\\ServiceConfig.xml$three" \
        "${cacls}${windows}Microsoft.NET\\$3\\v4.0.30319\\Temporary ASP.NET Files$two"
}

users_line='USERS is not readable in a deferred action; using "Users", the name of S-1-5-32-545'
network_service_line='NETWORKSERVICE is not readable in a deferred action; using "NETWORK SERVICE", the name of S-1-5-20'
pool=' set apppool "BrennowickAppPool" /enable32BitAppOnWin64:false'
appcmd="${windows}system32\\inetsrv\\APPCMD"

# The two packages in the e2e prefix (64-bit Windows).
runs_on_64_bit_windows() {
    local machine_msi=$1 package_msi=$2
    local is64='IS_OS_64BIT is not readable in a deferred action; using "1", since Windows is 64-bit'
    local appcmd_start="${server}inetsrv\\APPCMD.exe"$'\t'"$appcmd$pool"

    # Nothing set: what the actions read on Windows. 64-bit Windows and Wine's
    # account names come from the machine, each named in one line.
    deferred_run machine "$machine_msi" \
        "$(cacls_starts 'NETWORK SERVICE' Users Framework64)"$'\n'"$appcmd_start"$'\n'"$appcmd_start" \
        "$is64"$'\n'"$users_line"$'\n'"$network_service_line
cacls \"${folder}web.config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F" \
        "$is64
Setting IIS process to 32-bit...
$appcmd$pool
Returned value: 0
Completed." \
        "$is64
Setting IIS process to 64-bit...
Returned value: 0
Completed."

    # All three set (Wine lets the deferred actions read them): used as they are.
    deferred_run package "$package_msi" \
        "$(cacls_starts 'Package Service' 'Package Users' Framework)" \
        "cacls \"${folder}web.config\" /E /P \"Package Service\":F \"Package Users\":F IIS_IUSRS:F" \
        "Setting IIS process to 32-bit...
Skipping (not 64-bit)...
Completed." \
        "Setting IIS process to 64-bit...
Skipping (not 64-bit)...
Completed."
}

# The package that sets nothing on 32-bit Windows: IS_OS_64BIT stays empty,
# said in its line, and the account names still come from the machine.
runs_on_32_bit_windows() {
    local is32='IS_OS_64BIT is not readable in a deferred action; leaving it empty, since Windows is 32-bit'
    deferred_run machine "$1" \
        "$(cacls_starts 'NETWORK SERVICE' Users Framework)" \
        "$is32"$'\n'"$users_line"$'\n'"$network_service_line
cacls \"${folder}web.config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F" \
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
    work=$(dirname "$prefix")/DeferredRuns
    rm -rf "$work"
    mkdir -p "$work"
    export BRENNOWICK_E2E_RECORDER_LOG
    BRENNOWICK_E2E_RECORDER_LOG=$(windows_path "$work/tools.log")
    # Wine would otherwise run its builtin cacls in place of the file now and then.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;cacls.exe,appcmd.exe=n"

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
    # would never close.
    output=$(mktemp)
    trap 'rm -f "$output"' EXIT
    status=0
    wine "$limit" "$wine64" "$driver" --dll "$(windows_path "$dll")" --family "$family" >"$output" 2>&1 || status=$?
    cat "$output"
    # The driver names the languages whose cases need a process of their own.
    for language in $(sed -n 's/^languages of their own: //p' "$output" | tr -d '\r'); do
        wine "$limit" env LC_ALL="$language" "$wine64" "$driver" --dll "$(windows_path "$dll")" \
            --family "$family" --language "$language" >"$output" 2>&1 || status=$?
        cat "$output"
    done
    [ $status -eq 0 ] || fail "$family: some cases failed or the driver did not finish (exit code $status)"
    ;;
include)
    package=${4:-}
    [ -f "$package" ] || fail "usage: run-e2e.sh include $build <prefix> <package.msi> (the test e2e.$build.include-package builds it)"
    [ -f "$prefix/system.reg" ] || fail "no prefix in $prefix: the test e2e.$build.prefix makes it"
    product=$(msiinfo export "$package" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
    [ -n "$product" ] || fail "no ProductCode in $package"
    work=$(dirname "$package")/include-runs
    rm -rf "$work"
    mkdir -p "$work"
    # IIS as the registry shows it, in both views as on 64-bit Windows; the
    # key goes again at the end, whatever happened.
    set_iis() {
        local major=$1 version=$2 file=$work/iis.reg node
        printf 'Windows Registry Editor Version 5.00\n\n' >"$file"
        for node in 'SOFTWARE\Microsoft\InetStp' 'SOFTWARE\Wow6432Node\Microsoft\InetStp'; do
            printf '[-HKEY_LOCAL_MACHINE\\%s]\n\n' "$node" >>"$file"
            [ -n "$major" ] || continue
            printf '[HKEY_LOCAL_MACHINE\\%s]\n"MajorVersion"=dword:%08x\n"VersionString"="%s"\n\n' \
                "$node" "$major" "$version" >>"$file"
        done
        wine 60 "$wine64" regedit /S "$(windows_path "$file")" >/dev/null 2>&1 || fail "regedit could not write $file"
    }
    trap 'set_iis "" ""' EXIT
    # Our actions that ran in a verbose log, in the order they first started.
    ran() {
        iconv -f CP1252 -t UTF-8 "$1" | tr -d '\r' | sed -n 's/^Action start [0-9:]*: \(.*\)\.$/\1/p' \
            | grep -xE 'InitializeProperties|FindIIS|CheckIfIIS7|CheckIISComponents|CheckIIS7CompatibilityComponents|ConfigureSecurity|ConfigureASPNETOnIIS|ConfigureASPNETOnIIS64|StartRequiredServices' \
            | awk '!seen[$0]++' | tr '\n' ' ' | sed 's/ $//'
    }
    failures=0
    both="CheckIfIIS7 CheckIIS7CompatibilityComponents ConfigureSecurity"
    security='Brennowick Include Only\web.config" /E /P "'
    # name | IIS MajorVersion (empty: no IIS) | VersionString | msiexec properties | our actions that run
    # between FindIIS and StartRequiredServices | texts the install log must hold, ";" between them
    while IFS='|' read -r name major version properties expected lines; do
        [ -n "$name" ] || continue
        set_iis "$major" "$version"
        log=$work/${name//[^A-Za-z0-9]/_}
        status=0
        # shellcheck disable=SC2086 # the properties are words of the command line
        wine 300 "$wine64" msiexec /i "$(windows_path "$package")" $properties /qn /l*v "$(windows_path "$log.install.log")" \
            >/dev/null 2>&1 || status=$?
        problems=()
        [ $status -eq 0 ] || problems+=("msiexec /i exit code $status")
        if [ -f "$log.install.log" ]; then
            actual=$(ran "$log.install.log")
            wanted=$(echo "InitializeProperties FindIIS $expected StartRequiredServices" | tr -s ' ')
            [ "$actual" = "$wanted" ] || problems+=("actions run: expected \"$wanted\", actual \"$actual\"")
            text=$(iconv -f CP1252 -t UTF-8 "$log.install.log")
            IFS=';' read -r -a needles <<<"$lines"
            for needle in "${needles[@]}"; do
                [ -z "$needle" ] || grep -qF -- "$needle" <<<"$text" || problems+=("the install log lacks \"$needle\"")
            done
        else
            problems+=("msiexec /i wrote no log")
        fi
        status=0
        wine 300 "$wine64" msiexec /x "$product" /qn /l*v "$(windows_path "$log.remove.log")" >/dev/null 2>&1 || status=$?
        [ $status -eq 0 ] || problems+=("msiexec /x exit code $status")
        [ ! -f "$log.remove.log" ] || [ "$(ran "$log.remove.log")" = InitializeProperties ] \
            || problems+=("removal ran \"$(ran "$log.remove.log")\" instead of InitializeProperties alone")
        if [ ${#problems[@]} -eq 0 ]; then
            echo "ok [$build] include: $name"
        else
            failures=$((failures + 1))
            printf 'FAIL [%s] include: %s: %s (logs: %s.*.log)\n' "$build" "$name" "$(IFS=';'; echo "${problems[*]}")" "$log"
        fi
    done <<TABLE
no IIS|||||
IIS 6.0|6|Version 6.0||CheckIfIIS7 CheckIISComponents|
IIS 7.5|7|Version 7.5||$both ConfigureASPNETOnIIS64|$security;Setting IIS process to 64-bit...
IIS 8.5|8|Version 8.5||$both ConfigureASPNETOnIIS64|$security;Setting IIS process to 64-bit...
IIS 10.0|10|Version 10.0||$both ConfigureASPNETOnIIS64|$security;Setting IIS process to 64-bit...
IIS 10.0, APPPOOL_ACTION=ConfigureASPNETOnIIS|10|Version 10.0|APPPOOL_ACTION=ConfigureASPNETOnIIS|$both ConfigureASPNETOnIIS|Setting IIS process to 32-bit...;system32\inetsrv\APPCMD set apppool "BrennowickAppPool" /enable32BitAppOnWin64:false
IIS 10.0, APPPOOL_ACTION=none|10|Version 10.0|APPPOOL_ACTION=none|$both|$security
TABLE
    [ $failures -eq 0 ] || fail "include: $failures of the IIS versions did not run the expected actions"
    ;;
runaction)
    # shellcheck source=../RunAction/e2e-cases.sh
    source "$repo/Install/RunAction/e2e-cases.sh" "${@:4}"
    ;;
deferred)
    [ $# -eq 6 ] || fail "usage: run-e2e.sh deferred $build <prefix> <recorder.exe> <machine.msi> <package.msi>"
    for file in "$4" "$5" "$6"; do
        [ -f "$file" ] || fail "$file is missing (the tree builds it)"
    done
    [ -f "$prefix/system.reg" ] || fail "no prefix in $prefix: the test e2e.$build.prefix makes it"
    deferred_runs "$4" "$5" "$6"
    ;;
cleanup)
    stop_wineserver
    rm -rf "$prefix"
    ;;
*)
    fail "unknown command '$command' (prefix, family, deferred, runaction, package, include or cleanup)"
    ;;
esac
