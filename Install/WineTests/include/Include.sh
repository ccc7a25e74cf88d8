# The library's include end to end: Wine's msiexec installs and removes the
# package of IncludeOnly.wxs under several IIS versions. Sourced by
# Install/WineTests/run-e2e.sh (command "include"), which provides wine,
# windows_path, fail, $repo, $build, $prefix and $wine64.
#
#   run-e2e.sh include <x64|x86> <prefix> <package.msi>

package=${1:-}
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
