#!/bin/bash
# Runs the end-to-end driver under Wine for CTest (see README.md).
#
#   run-e2e.sh prefix  <x64|x86> <prefix>                            a fresh prefix, its wineserver kept running
#   run-e2e.sh family  <x64|x86> <prefix> <driver.exe> <dll> <family>   one family, each language in its own process
#   run-e2e.sh cleanup <x64|x86> <prefix>                            stops the wineserver, removes the prefix
#   run-e2e.sh package <x64|x86> <package.wxs> <dll> <package.msi>   builds a package around the DLL with wixl
#   run-e2e.sh include <x64|x86> <prefix> <package.msi>              installs and removes the include's package
#                                                                    under each IIS version of its table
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
wine() {
    local limit=$1 rc=0
    shift
    if [ "$build" = x86 ]; then
        timeout -k 10 "$limit" "$repo/scripts/wow64/run" "$@" || rc=$?
    else
        timeout -k 10 "$limit" "$@" || rc=$?
    fi
    [ $rc -ne 124 ] && [ $rc -ne 137 ] || echo "e2e [$build]: timed out after $limit s: $*" >&2
    return $rc
}

# A Windows path of a Unix one, through the Z: drive of every new prefix.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

stop_wineserver() {
    [ -f "$prefix/system.reg" ] && wine 60 wineserver -k >/dev/null 2>&1
    return 0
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
cleanup)
    stop_wineserver
    rm -rf "$prefix"
    ;;
*)
    fail "unknown command '$command' (prefix, family, cleanup, package or include)"
    ;;
esac
