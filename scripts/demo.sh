#!/usr/bin/env bash
# The main job: builds both DLLs, builds the sample package around the 32-bit
# one (the product), installs it with Wine's msiexec in a 64-bit prefix, where
# the DLL runs in a 32-bit (WoW64) custom-action server through
# scripts/wow64/run, shows what the library's actions logged and published,
# then removes the product again. Last it installs once more with an action of
# the package that fails after the configuration, shows the steps with which
# the rollback put the machine back, and that the machine is as it was.
#
# The prefix (build/demo/prefix) is kept between runs; the demo machine
# pretends to have IIS 7.5 (Install/SamplePackage/DemoMachine.reg), and the
# end-to-end suite's stand-in takes the place of APPCMD (no real IIS; it keeps
# the pool's enable32BitAppOnWin64 in a file) and cacls (Wine's is a stub that
# changes nothing), so that every command line the actions ran shows; each
# stand-in prints a line as the real tool would, which the actions log with the
# tool's exit code. net is Wine's own, and starts the end-to-end suite's
# service, registered under the name the library starts.
# DEMO_BUILD names another folder than build/ for the trees and the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
repo=$PWD
builds=${DEMO_BUILD:-build}
demo=$builds/demo
run=$repo/scripts/wow64/run
wine64=/usr/lib/wine/wine64
product='{5D1B6E3A-8C47-4E29-9F1D-2A7C0B4E6F18}'

fail() {
    echo "demo: FAILED: $*" >&2
    exit 1
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# wine <seconds> <command...>: a Wine command in the demo prefix, through the wrapper.
# msiexec by its path: a bare name makes Wine start it through its start.exe,
# whose own failure exits with 1 before msiexec runs.
msiexec='C:\windows\system32\msiexec.exe'
wine() {
    local limit=$1
    shift
    timeout -k 10 "$limit" "$run" "$@"
}

scripts/setup.sh >/dev/null || fail "scripts/setup.sh could not prepare the machine"

for preset in mingw-x86 mingw-x64; do
    cmake --preset "$preset" -B "$builds/$preset" >/dev/null || fail "cmake --preset $preset"
    cmake --build "$builds/$preset" --target BrennowickInstallCA BrennowickStandIn BrennowickTestService >/dev/null \
        || fail "cmake --build $builds/$preset"
done
dll=$builds/mingw-x86/Install/BrennowickInstallCA/BrennowickInstallCA.dll
dll64=$builds/mingw-x64/Install/BrennowickInstallCA/BrennowickInstallCA.dll
standin=$builds/mingw-x86/Install/WineTests/BrennowickStandIn.exe
service=$builds/mingw-x64/Install/WineTests/BrennowickTestService.exe
service_name='Quorvane Authentication Service 9'

mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
# wixl finds the package's files beside the source, and the DLL only by a relative path.
wixl -D BrennowickInstallCADll="$(realpath --relative-to=. "$dll")" -o "$demo/Sample.msi" Install/SamplePackage/Sample.wxs || fail "wixl could not build the sample package"
# wixl leaves out the rollback and commit types of the include's
# RestoreMachineState and ForgetMachineState.
# shellcheck source=../Install/WineTests/rollback-types.sh
source Install/WineTests/rollback-types.sh
fix_rollback_types "$demo/Sample.msi" || fail "the rollback and commit types could not be set in the sample package"

# The stand-ins' files run, never Wine's builtin tools of the same names.
export WINEPREFIX=$demo/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;cacls.exe,appcmd.exe=n"
# A prefix of an earlier demo, whose net was a stand-in, is made anew with Wine's own.
[ ! -e "$WINEPREFIX/drive_c/windows/syswow64/net.standin" ] || rm -rf "$WINEPREFIX"
scripts/wow64/make-prefix.sh "$WINEPREFIX" >/dev/null || fail "cannot make the demo prefix $WINEPREFIX"
wine 60 "$wine64" regedit /S "$(windows_path "$repo/Install/SamplePackage/DemoMachine.reg")" \
    || fail "cannot import DemoMachine.reg"
# The 32-bit custom-action server runs from syswow64: bare names are found
# there. APPCMD is started from the 64-bit system32\inetsrv, as on a server.
# place <folder under windows> <tool> <lines it prints...>
place() {
    local at=$WINEPREFIX/drive_c/windows/$1/$2
    mkdir -p "$(dirname "$at")"
    cp "$standin" "$at.exe"
    printf 'when\n' >"$at.standin"
    shift 2
    printf 'line %s\n' "$@" >>"$at.standin"
}
rm -f "$WINEPREFIX/drive_c/windows/syswow64/inetsrv/APPCMD.exe"  # left by earlier demos
place system32 inetsrv/APPCMD
place syswow64 cacls 'processed file: (the stand-in changes nothing)'
# APPCMD keeps the pool's flag in a file: "true" (32-bit applications) on the
# demo machine before the first installation.
flag=$demo/pool-enable32BitAppOnWin64
printf 'true' >"$flag"
printf '%s\n' 'when list apppool' "show $(windows_path "$flag")" \
    'when /enable32BitAppOnWin64:true' "keep $(windows_path "$flag") true" 'line APPPOOL object "BrennowickAppPool" changed' \
    'when /enable32BitAppOnWin64:false' "keep $(windows_path "$flag") false" 'line APPPOOL object "BrennowickAppPool" changed' \
    >"$WINEPREFIX/drive_c/windows/system32/inetsrv/APPCMD.standin"

# The service the library starts, stopped before the first installation.
sc() { wine 120 "$wine64" sc "$@" 2>/dev/null | tr -d '\r'; }
service_state() { sc query "$service_name" | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
stop_service() {
    [ "$(service_state)" = RUNNING ] || return 0
    sc stop "$service_name" >/dev/null
    for _ in $(seq 1 60); do [ "$(service_state)" = STOPPED ] && return; sleep 0.5; done
    fail "the service $service_name did not stop"
}
stop_service
cp "$service" "$demo/BrennowickTestService.exe"
[ -n "$(service_state)" ] \
    || sc create "$service_name" binPath= "$(windows_path "$demo/BrennowickTestService.exe")" >/dev/null
[ "$(service_state)" = STOPPED ] || fail "cannot register the service $service_name"
records=$WINEPREFIX/drive_c/windows/Installer
# The machine as the rollback sees it: the service, the pool's flag, the records.
machine() {
    local kept
    kept=$(find "$records" -maxdepth 1 -name '*.brennowick-*' -printf '%f ' 2>/dev/null)
    printf 'service %s: %s; enable32BitAppOnWin64 of BrennowickAppPool: %s; records in C:\\windows\\Installer: %s' \
        "$service_name" "$(service_state)" "$(cat "$flag")" "${kept:-none}"
}
export BRENNOWICK_E2E_RECORDER_LOG
BRENNOWICK_E2E_RECORDER_LOG=$(windows_path "$demo/tools.log")
if grep -qi "${product:1:36}" "$WINEPREFIX/system.reg" 2>/dev/null; then
    wine 120 "$wine64" "$msiexec" /x "$product" /qn >/dev/null 2>&1 || true  # left by an interrupted run
fi
rm -f "$demo"/{install,remove,rollback}.log "$demo/tools.log"

# Prints, for each of our actions in a verbose log, its result, the lines it
# wrote ("|") and the action data it sent for the dialog (">"); an action of
# the script shows where it ran, not where it was scheduled. In the order they
# last started, then the properties the include routes by and those the
# library published, as the log's last dump has them.
# With $report_only (names of actions), only those actions.
report() {
    iconv -f CP1252 -t UTF-8 "$1" | awk -v only="${report_only:-}" '
        BEGIN {
            n = split("InitializeProperties FindIIS CheckIfIIS7 CheckIISComponents CheckIIS7CompatibilityComponents " \
                      "CheckMachineForConfiguration", list, " ")
            for (i = 1; i <= n; i++) kind[list[i]] = "immediate"
            n = split("SaveMachineState StartRequiredServices ConfigureSecurity ConfigureASPNETOnIIS " \
                      "ConfigureASPNETOnIIS64 FailAfterConfiguration", list, " ")
            for (i = 1; i <= n; i++) kind[list[i]] = "deferred"
            kind["RestoreMachineState"] = "rollback"; kind["ForgetMachineState"] = "commit"
            if (only != "") { n = split(only, list, " "); for (i = 1; i <= n; i++) shown[list[i]] = 1 }
            n = split("IIS_FOUND IIS7_FOUND LC2_ASPNET LC1_IIS6_COMPAT INTERNETEXPLORER REGIIS REGIIS64 COMPILE_APP " \
                      "COMPILE_APP_64 QVREPOSITORYNAME QVREPOSITORYPATH CREATOROWNER USERS ADMINISTRATORS " \
                      "NETWORKSERVICE INSTALL_PATH GoConfig MESSAGE", published, " ")
            split("IS_OS_64BIT IIS_MAJOR_VERSION IIS_7_OR_LATER APPPOOL_ACTION", routing, " ")
        }
        # One line of "NAME = value" items, wrapped at 100 columns.
        function show(label, names,    i, item, column, separator) {
            printf "  %-10s", label; column = 13; separator = " "
            for (i = 1; i in names; i++) {
                if (!(names[i] in value)) continue
                item = names[i] " = " value[names[i]]
                if (column + length(item) > 100) { printf "%s\n             ", separator == " " ? "" : ";"; column = 13; separator = "" }
                printf "%s%s", separator, item; column += length(separator item); separator = "; "
            }
            printf "\n"
        }
        /^Action start [0-9:]+: / {
            name = $4; sub(/\.$/, "", name)
            if ((name in kind) && (only == "" || name in shown)) {
                current = name; lines[name] = ""; seen[name]++; names[++count] = name; last[name] = count
            }
            next
        }
        /^Action ended [0-9:]+: / && current != "" {
            code = $NF; sub(/\.$/, "", code)
            result[current] = code == "1" ? "success" : "FAILED (return value " code ")"
            current = ""; next
        }
        # The action data the action sent for the dialog, as the engine logs it
        # without an ActionText template ("1: <text> ").
        current != "" && /^1: .* $/ { text = substr($0, 4); sub(/ $/, "", text)
                                      lines[current] = lines[current] "    > " text "\n"; next }
        current != "" { lines[current] = lines[current] "    | " $0 "\n"; next }
        /^Property\(S\): / { line = $0; sub(/^Property\(S\): /, "", line); eq = index(line, " = ")
                             value[substr(line, 1, eq - 1)] = substr(line, eq + 3) }
        END {
            for (i = 1; i <= count; i++) {
                name = names[i]
                if (last[name] != i) continue
                if (kind[name] != "immediate" && seen[name] < 2) printf "  %s (%s): scheduled, did not run\n", name, kind[name]
                else printf "  %s (%s): %s\n%s", name, kind[name], result[name], lines[name]
            }
            if (only != "") exit
            show("wiring:", routing)
            show("published:", published)
        }'
}

install() {
    local verb=$1 log=$2 verb_arguments=$3 status=0 begin
    shift 3
    begin=$(date +%s.%N)
    wine 300 "$wine64" "$msiexec" "$@" /qn /l*v "$(windows_path "$log")" >/dev/null 2>&1 || status=$?
    [ $status -ne 124 ] || fail "msiexec timed out"
    echo
    echo "-- $verb: msiexec $verb_arguments /qn /l*v $(basename "$log"): exit code $status" \
         "($(awk -v s="$begin" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s)"
    [ -f "$log" ] || fail "msiexec wrote no log"
    report "$log"
}

echo "== Brennowick sample installation in Wine's installer engine"
echo "   built: $dll ($(($(stat -c %s "$dll") / 1024)) KB, the product)"
echo "          $dll64 ($(($(stat -c %s "$dll64") / 1024)) KB)"
echo "   package: ${demo#"$repo"/}/Sample.msi from Install/SamplePackage/Sample.wxs (32-bit)"
echo "   machine: 64-bit prefix ${WINEPREFIX#"$repo"/}: the DLL runs in a 32-bit (WoW64) custom-action server;"
echo "            it pretends to have IIS 7.5, and stand-ins take the place of system32's inetsrv\\APPCMD"
echo "            and syswow64's cacls; Wine's own net starts the service $service_name"
echo "            (the end-to-end suite's), registered stopped"
echo "   each action: \"|\" a line it logged, \">\" the step it showed in the installer's dialog (action data)"

install install "$demo/install.log" "/i Sample.msi" /i "$(windows_path "$demo/Sample.msi")"
if [ -s "$demo/tools.log" ]; then
    echo "  tools started, as the stand-ins received them:"
    tr -d '\r' < "$demo/tools.log" | while IFS=$'\t' read -r program line; do
        echo "    ${program#*windows\\}: $line"
    done
fi
install remove "$demo/remove.log" "/x $product" /x "$product"

# Once more, on the machine as it was before the first installation, with the
# package's own action failing after the configuration: the rollback runs
# RestoreMachineState, which puts back what SaveMachineState recorded.
stop_service
printf 'true' >"$flag"
before=$(machine)
echo
echo "== The same installation failing after the configuration (DEMO_FAIL_AFTER_CONFIGURATION=1)"
echo "   before: $before"
report_only="StartRequiredServices ConfigureASPNETOnIIS64 FailAfterConfiguration RestoreMachineState" \
    install "install, failing" "$demo/rollback.log" "/i Sample.msi DEMO_FAIL_AFTER_CONFIGURATION=1" \
    /i "$(windows_path "$demo/Sample.msi")" DEMO_FAIL_AFTER_CONFIGURATION=1
after=$(machine)
echo "   (Wine's engine removes the installed files before the rollback actions run, so their access lists"
echo "   cannot be put back, error 2 or 3; Windows undoes its script in reverse order, after them)"
echo "   after:  $after"
[ "$after" = "$before" ] || fail "the rollback did not put the machine back as it was"
echo "   the machine is as it was before the installation"
stop_service

wine 30 wineserver -k >/dev/null 2>&1 || true
echo
echo "demo finished in $(($(date +%s) - started)) s"
