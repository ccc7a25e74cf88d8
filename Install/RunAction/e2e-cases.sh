# RunAction end to end under Wine: sourced by Install/WineTests/run-e2e.sh
# (command "runaction"), which provides wine, windows_path, fail, $build,
# $prefix and $wine64.
#
#   run-e2e.sh runaction <x64|x86> <prefix> <RunAction.exe> <dll> <recorder.exe> <module.def> <package.msi>
#                        <unobserved.dll> <planted msi.dll> <unreadable-token advapi32.dll> <look-up.dll>
#                        <delay-loaded.dll> <folder of StartsWith*.dll> <OwnSettings.msi> <TestService.exe>
#
# Each case runs RunAction.exe from a scratch folder, which is also the
# current folder, that holds the DLL and what an operator's Downloads folder
# could hold: a msi.dll that leaves a mark when loaded and the recorder as
# cacls.exe and net.exe. None of them may be used: the recorder as the
# system's own cacls.exe (and, in some cases, net.exe) is what runs. Each case
# compares RunAction's standard output line by line, its standard error and
# its exit code as the shell sees it (the low 8 bits: 1603 is 67).

tool=${1:-}
dll=${2:-}
recorder=${3:-}
definition=${4:-}
package=${5:-}
unobserved=${6:-}
planted_msi=${7:-}
unreadable_token=${8:-}
look_up=${9:-}
delay_loaded=${10:-}
unseen_folder=${11:-}
own_settings=${12:-}
test_service=${13:-}
usage="usage: run-e2e.sh runaction $build <prefix> <RunAction.exe> <dll> <recorder.exe> <module.def> <package.msi>
<unobserved.dll> <planted msi.dll> <unreadable-token advapi32.dll> <look-up.dll> <delay-loaded.dll>
<folder of StartsWith*.dll> <OwnSettings.msi> <TestService.exe>"
for file in "$tool" "$dll" "$recorder" "$definition" "$package" "$unobserved" "$planted_msi" "$unreadable_token" \
    "$look_up" "$own_settings" "$test_service"; do
    [ -f "$file" ] || fail "$usage ($file is missing)"
done
# The delay-loaded library needs clang, lld and llvm-dlltool (scripts/setup.sh).
[ -f "$delay_loaded" ] || fail "$usage (the delay-loaded library '$delay_loaded' is missing: install clang, lld" \
    "and llvm, then configure the tree again)"
unseen_starts=("$unseen_folder"/StartsWith*.dll)
[ -f "${unseen_starts[0]}" ] || fail "$usage (no StartsWith*.dll in '$unseen_folder')"
[ -f "$prefix/system.reg" ] || fail "no prefix in $prefix: the test e2e.$build.prefix makes it"

scratch=$(mktemp -d)
# The tool's system folder as the prefix stores it and as the tool names it:
# a 32-bit tool's is syswow64, where the custom-action server of its bitness
# lives and looks first.
if [ "$build" = x86 ]; then
    system=$prefix/drive_c/windows/syswow64 system_name='C:\windows\syswow64'
else
    system=$prefix/drive_c/windows/system32 system_name='C:\windows\system32'
fi
# Where a bare name is found: the tool's system folder and the system folder,
# which for the 32-bit tool is the 64-bit system32, since the library starts
# programs with file-system redirection off.
system_folders=("$system")
[ "$build" != x86 ] || system_folders+=("$prefix/drive_c/windows/system32")
# system_tool <tool> recorder|none|own: the <tool>.exe of the tool's system
# folder is the recorder (the other system folder keeps Wine's own), is in
# no system folder, or is Wine's own again in all.
system_tool() {
    local i folder kept
    for i in "${!system_folders[@]}"; do
        folder=${system_folders[$i]} kept=$scratch/$1.exe.system$i
        [ -f "$kept" ] || mv "$folder/$1.exe" "$kept" || fail "cannot move $folder/$1.exe aside"
        rm -f "$folder/$1.exe"
        if [ "$2" = own ] || { [ "$2" = recorder ] && [ "$i" -gt 0 ]; }; then
            mv "$kept" "$folder/$1.exe"
        elif [ "$2" = recorder ]; then
            cp "$recorder" "$folder/$1.exe"
        fi
    done
}
cleanup() {
    local tool
    for tool in cacls net; do system_tool "$tool" own; done
    rm -rf "$scratch"
}
trap cleanup EXIT
cp "$tool" "$scratch/RunAction.exe"
cp "$dll" "$scratch/BrennowickInstallCA.dll"
cp "$unobserved" "$scratch/Unobserved.dll"
cp "$planted_msi" "$scratch/msi.dll"
cp "$look_up" "$scratch/LookUp.dll"
cp "$delay_loaded" "$scratch/DelayLoaded.dll"
cp "${unseen_starts[@]}" "$scratch/"
# Cut after its headers: the import table lies past the end of the file.
head -c 1024 "$dll" >"$scratch/Cut.dll"
cp "$recorder" "$scratch/cacls.exe"
cp "$recorder" "$scratch/net.exe"
system_tool cacls recorder
export BRENNOWICK_E2E_RECORDER_LOG
BRENNOWICK_E2E_RECORDER_LOG=$(windows_path "$scratch/tools.log")
# Wine runs the files, not its builtin programs of the same names; and, as
# Windows does, it loads a msi.dll file that a search finds (by default it
# would load its builtin msi wherever the search ends). The system folder's
# msi.dll is Wine's placeholder for its builtin.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}cacls.exe,net.exe=n;msi=n,b"

failures=0
out=$scratch/out
err=$scratch/err
status=0
planted_used=()

# runaction <arguments...>: one run, in the scratch folder; $out, $err and
# $status hold what it gave. A planted file that was used is remembered.
runaction() {
    rm -f "$scratch/tools.log"
    status=0
    (cd "$scratch" && wine 300 "$wine64" "$(windows_path "$scratch/RunAction.exe")" "$@") >"$out" 2>"$err" || status=$?
    [ -f "$scratch/tools.log" ] || return 0
    local planted
    planted=$(tr -d '\r' <"$scratch/tools.log" | grep -iF -e "$(windows_path "$scratch")\\" -e 'planted msi.dll') \
        && planted_used+=("RunAction $*:" "$planted")
    return 0
}

report() {  # report <name> <problems...>
    local name=$1
    shift
    if [ $# -eq 0 ]; then
        echo "ok [$build] RunAction: $name"
    else
        failures=$((failures + 1))
        echo "FAIL [$build] RunAction: $name"
        printf '    %s\n' "$@"
    fi
}

# expect <name> <exit code> <expected output> -- <arguments...>: the output
# exactly (every line), nothing on standard error.
expect() {
    local name=$1 code=$2 expected=$3 problems=()
    shift 4
    runaction "$@"
    [ "$status" -eq "$code" ] || problems+=("exit code expected $code, actual $status")
    [ ! -s "$err" ] || problems+=("standard error: $(cat "$err")")
    if [ "$(cat "$out")" != "$expected" ]; then
        problems+=("output differs (expected < >actual):")
        while IFS= read -r line; do problems+=("$line"); done < <(diff <(printf '%s\n' "$expected") "$out")
    fi
    report "$name" "${problems[@]}"
}

# refused <name> <text of the line> -- <arguments...>: wrong use: exit code 2,
# no output, one line on standard error that starts with "RunAction: " and
# holds the text, and no tool started.
refused() {
    local name=$1 text=$2 problems=()
    shift 3
    runaction "$@"
    [ "$status" -eq 2 ] || problems+=("exit code expected 2, actual $status")
    [ ! -s "$out" ] || problems+=("output: $(cat "$out")")
    [ "$(wc -l <"$err")" -eq 1 ] || problems+=("standard error is not one line: $(cat "$err")")
    case $(cat "$err") in
        "RunAction: "*"$text"*) ;;
        *) problems+=("standard error expected to hold '$text': $(cat "$err")") ;;
    esac
    [ ! -s "$scratch/tools.log" ] || problems+=("a tool was started: $(cat "$scratch/tools.log")")
    report "$name" "${problems[@]}"
}

# The command lines the recorder received, one a line; and the programs that
# received them.
recorded() { [ ! -f "$scratch/tools.log" ] || tr -d '\r' <"$scratch/tools.log" | cut -f2-; }
recorded_programs() { [ ! -f "$scratch/tools.log" ] || tr -d '\r' <"$scratch/tools.log" | cut -f1 | tr 'A-Z' 'a-z'; }

lines() { printf '%s\n' "$@"; }

# --- help: the exports of the module definition, each with how the package
# (and so RunAction by default) runs it ---
runaction --help
listed=$(sed -n '/^Actions/,$p' "$out" | sed -n 's/^  \([A-Za-z0-9_]*\) (.*)$/\1/p' | sort)
exported=$(sed -n 's/^[ \t]*\([A-Za-z_][A-Za-z0-9_]*\)[ \t]*@[0-9]*.*/\1/p' "$definition" | sort)
kinds=$(sed -n '/^Actions/,$p' "$out" | sed -n 's/^  \([A-Za-z0-9_]*\) (\(deferred\|rollback\|commit\))$/\1 \2/p' | sort)
script_kinds=$(lines 'ConfigureASPNETOnIIS deferred' 'ConfigureASPNETOnIIS64 deferred' 'ConfigureSecurity deferred' \
                     'ForgetMachineState commit' 'RestoreMachineState rollback' 'SaveMachineState deferred' \
                     'StartRequiredServices deferred')
problems=()
[ "$status" -eq 0 ] || problems+=("exit code $status")
[ "$listed" = "$exported" ] || problems+=("--help lists: $(echo $listed)" "the module exports: $(echo $exported)")
[ "$kinds" = "$script_kinds" ] || problems+=("--help's actions run in the script: $(echo $kinds)")
grep -q '^usage: RunAction ' "$out" || problems+=("no usage line")
report "--help lists the exported actions, each that runs in the script with its kind, and the usage" \
    "${problems[@]}"

# Each action's "reads" line; an action of the script names its
# CustomActionData fields in the order the include's property-setting action
# gives them.
include=$(dirname "$definition")/BrennowickInstallCA.wxi
problems=()
for action in $listed; do
    reads=$(sed -n "/^  $action (/{n;p}" "$out")
    case $reads in
        "      reads "*) ;;
        *) problems+=("$action has no reads line: '$reads'"); continue ;;
    esac
    given=$(tr '\n' ' ' <"$include" | grep -o "<CustomAction Id=\"Set${action}Data\" Property=\"$action\" Value=\"[^\"]*\"" \
        | sed 's/.*Value="//; s/"$//')
    [ -n "$given" ] || continue
    fields=$(sed 's/^      reads CustomActionData //; s/;.*//; s/ | /\n/g' <<<"$reads" | sed 's/^[0-9]* //' | paste -sd'|')
    [ "$fields" = "$given" ] || problems+=("$action: --help gives the fields '$fields', the include '$given'")
done
report "--help gives each action what it reads, a script action its fields in the include's order" "${problems[@]}"

# --- the mode, and set: lines, immediate and deferred ---
expect "FindIIS runs immediate and sets IIS_FOUND" 0 \
    "$(lines 'mode: immediate, as the package runs FindIIS' 'set: IIS_FOUND = 0' 'result: 0')" -- FindIIS
expect "a deferred action's property write has no effect" 0 \
    "$(lines 'mode: deferred (--deferred; the package runs FindIIS immediate)' \
             'set: IIS_FOUND = 0 (no effect in a deferred action)' 'result: 0')" -- --deferred FindIIS
expect "--package opens the session on the given package; one that does not run the action evaluates nothing" 0 \
    "$(lines 'mode: immediate, as the package runs FindIIS' \
             "package: its InstallExecuteSequence does not run FindIIS; none of its actions was evaluated" \
             'set: IIS_FOUND = 0' 'result: 0')" \
    -- --package "$(windows_path "$package")" FindIIS

# --- --package evaluates the package's own property-setting actions up to
# the action, with their conditions: OwnSettings.msi sets the policy "fail",
# a time limit formatted from its OWN_LIMIT (45) and IIS_7_OR_LATER on a
# machine without IIS; its SetOwnLimitNever's condition never holds ---
own=$(windows_path "$own_settings")
own_lines=('package: SetOwnPolicy sets BRENNOWICK_TOOL_FAILURES = fail'
           'package: SetOwnLimit sets BRENNOWICK_TOOL_TIMEOUT = 45'
           'package: SetOwnIis sets IIS_7_OR_LATER = 1')
# has_lines <line>...: each line is one of the output's, whole.
has_lines() {
    local line
    for line in "$@"; do
        grep -qxF -- "$line" "$out" || problems+=("no line: $line")
    done
}
# package_first: the package's lines come after the mode and before the action's own.
package_first() {
    local first_action
    first_action=$(grep -n -v -e '^mode: ' -e '^package: ' "$out" | head -1 | cut -d: -f1)
    [ "$(head -1 "$out" | cut -d' ' -f1)" = mode: ] || problems+=("the first line is not the mode")
    ! tail -n +"${first_action:-1}" "$out" | grep -q '^package: ' || problems+=("a package: line after the action's first")
}
runaction --dry-run --package "$own" CheckMachineForConfiguration
problems=()
[ "$status" -eq 67 ] || problems+=("exit code expected 67 (1603), actual $status")
has_lines "${own_lines[@]}" 'package: the installation would run CheckMachineForConfiguration: its condition holds (NOT REMOVE)' \
    'result: 1603'
package_first
! grep -q 'SetOwnLimitNever\|= 99' "$out" || problems+=("an action whose condition is false ran")
grep -q '^error: .*ConfigureASPNETOnIIS64' "$out" || problems+=("the pre-flight does not judge the pool action, which runs by IIS_7_OR_LATER")
[ ${#problems[@]} -eq 0 ] || problems+=("output:" "$(cat "$out")")
report "--package: the pre-flight sees the policy and IIS_7_OR_LATER that the package's own actions set" "${problems[@]}"

runaction --dry-run --package "$own" ConfigureSecurity BRENNOWICK_TOOL_FAILURES=log
problems=()
[ "$status" -eq 0 ] || problems+=("exit code expected 0, actual $status")
has_lines "${own_lines[@]}" \
    'package: the installation would run ConfigureSecurity: its condition holds (NOT REMOVE AND IIS_7_OR_LATER = "1")' \
    'info: ConfigureSecurity runs its tools with BRENNOWICK_TOOL_FAILURES "fail" and a time limit of 45 seconds'
package_first
grep -qF -- 'Own Settings\|C:\windows\|BRENNOWICK_TOOL_FAILURES=fail|BRENNOWICK_TOOL_TIMEOUT=45' \
    <(grep '^package: CustomActionData = ' "$out") || problems+=("no CustomActionData from the package's own setter")
[ ${#problems[@]} -eq 0 ] || problems+=("output:" "$(cat "$out")")
report "--package: a deferred action gets the CustomActionData its setter formats, the package's policy over the command line's" \
    "${problems[@]}"

runaction --dry-run --package "$own" ConfigureASPNETOnIIS64 'CustomActionData=C:\windows\|BRENNOWICK_TOOL_FAILURES=log'
problems=()
has_lines 'package: CustomActionData as given on the command line; the package would give "C:\windows\|BRENNOWICK_TOOL_FAILURES=fail|BRENNOWICK_TOOL_TIMEOUT=45"' \
    'info: ConfigureASPNETOnIIS64 runs its tools with BRENNOWICK_TOOL_FAILURES "log" and no time limit'
[ ${#problems[@]} -eq 0 ] || problems+=("output:" "$(cat "$out")")
report "--package: CustomActionData given on the command line is the one the action gets, and the package's is named" \
    "${problems[@]}"

runaction --dry-run --package "$own" ConfigureSecurity REMOVE=ALL
problems=()
has_lines 'package: the installation would not run ConfigureSecurity: its condition is false (NOT REMOVE AND IIS_7_OR_LATER = "1")'
! grep -q '^package: \(SetOwn\|SetConfigureSecurityData\)' "$out" \
    || problems+=("a property-setting action whose condition is false under REMOVE=ALL ran")
[ ${#problems[@]} -eq 0 ] || problems+=("output:" "$(cat "$out")")
report "--package: conditions are evaluated, the action's own included" "${problems[@]}"

# --- run: and would run: with the program each start runs; the dry run starts nothing ---
install='C:\Program Files\Brennowick\'
grants=(
    "cacls \"${install%\\}\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F"
    "cacls \"${install}web.config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    "cacls \"${install}Web Files\" /E /T /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    "cacls \"${install}Web Files\\Config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    "cacls \"${install}Web Files\\Config\\ServiceConfig.xml\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    'cacls "C:\windows\Microsoft.NET\Framework64\v4.0.30319\Temporary ASP.NET Files" /E /P "NETWORK SERVICE":F IIS_IUSRS:F'
)
# ConfigureSecurity's settings after its two folders: the cacls route, whose
# starts these cases watch.
cacls_route='BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1'
route_warning='info: BRENNOWICK_GRANTS_WITH_CACLS is "1": the grants run as cacls commands; warning: cacls follows a junction or link that another account swaps in during its own walk'
security=("CustomActionData=${install}|C:\\windows\\|$cacls_route" IS_OS_64BIT=1 USERS=Users "NETWORKSERVICE=NETWORK SERVICE")
# Each start: the program, and the exit code the library logs when it has
# ended (a dry run's program did not run: RunAction answered 0, and says so).
cacls="program: ${system_name}\\cacls.exe"$'\n''info: cacls exited with code 0'
dry_cacls="$cacls (not run: dry run)"
# The target of a cacls command line, and whether it is missing in the prefix
# (a line break shows as <U+000A>).
target_of() { sed 's/^cacls "\([^"]*\)".*/\1/' <<<"$1"; }
missing() {
    local path
    path=$(target_of "$1")
    path=${path//<U+000A>/$'\n'}
    case $path in
        [Cc]:\\*) path=$prefix/drive_c/${path:3} ;;
        *) return 0 ;;
    esac
    [ ! -e "${path//\\//}" ]
}
starts() {  # starts <prefix>: the six command lines as RunAction prints them, each after the library's
            # line before the start, with the one the action logs; a dry run names each missing target
    local i exited=$cacls
    [ "$1" != 'would run: ' ] || exited=$dry_cacls
    for i in 0 1 2 3 4 5; do
        lines "info: Starting: ${grants[i]}" "$1${grants[i]}" "$exited"
        if [ "$1" = 'would run: ' ] && missing "${grants[i]}"; then
            lines "info: \"$(target_of "${grants[i]}")\" does not exist: cacls would fail on it"
        fi
        [ $i -ne 1 ] || lines "info: ${grants[1]}"
    done
}
# Each configuration action's first line: the policy it runs its tools with.
policy() { echo "info: $1 runs its tools with BRENNOWICK_TOOL_FAILURES \"${2:-log}\" and no time limit"; }
immediate_security="mode: immediate (--immediate; the package runs ConfigureSecurity deferred)
$(policy ConfigureSecurity)
$route_warning"
expect "ConfigureSecurity --immediate starts the system's cacls six times" 0 \
    "$immediate_security"$'\n'"$(starts 'run: ')"$'\n''result: 0' -- --immediate ConfigureSecurity "${security[@]}"
problems=()
[ "$(recorded)" = "$(lines "${grants[@]}")" ] || problems+=("cacls received:" "$(recorded)")
expected_programs=$(for _ in 1 2 3 4 5 6; do echo "${system_name}\\cacls.exe"; done | tr 'A-Z' 'a-z')
[ "$(recorded_programs)" = "$expected_programs" ] || problems+=("the programs that ran:" "$(recorded_programs)")
report "ConfigureSecurity without --dry-run changes the machine: the system's cacls got each command line" \
    "${problems[@]}"
expect "ConfigureSecurity --dry-run --immediate shows the same six starts" 0 \
    "$immediate_security"$'\n'"$(starts 'would run: ')"$'\n''result: 0' \
    -- --dry-run --immediate ConfigureSecurity "${security[@]}"
problems=()
[ ! -s "$scratch/tools.log" ] || problems+=("cacls was started:" "$(recorded)")
report "ConfigureSecurity --dry-run starts nothing" "${problems[@]}"

# --- the grant by itself (no BRENNOWICK_GRANTS_WITH_CACLS): no cacls starts.
# A dry run opens each object without WRITE_DAC (RunAction's NtOpenFile), so
# the library says what it would grant and sets nothing: the files keep their
# Unix mode and change time (Wine keeps an access list only as the mode). A
# real run sets each list on its handle (RunAction's SetKernelObjectSecurity
# names each), and the mode of web.config changes. ---
grant_install='C:\Brennowick Grant'
grant_unix="$prefix/drive_c/Brennowick Grant"
rm -rf "$grant_unix"
mkdir -p "$grant_unix/Web Files/Config" && printf 'x' >"$grant_unix/web.config" && chmod 644 "$grant_unix/web.config" \
    || fail "cannot make $grant_unix"
grant_names='NETWORK SERVICE, Users and S-1-5-32-568'
grant_lines() {  # grant_lines <Would grant|Granted> <would get|got> <have|had>
    lines "info: $1 full control of \"$grant_install\" to NETWORK SERVICE and S-1-5-32-568" \
          "info: $1 full control of \"$grant_install\\web.config\" to $grant_names" \
          "info: The grant on \"$grant_install\\web.config\" is what this command gives: cacls \"$grant_install\\web.config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F" \
          "info: $1 full control of \"$grant_install\\Web Files\" to $grant_names" \
          "info: Below \"$grant_install\\Web Files\", $grant_names $2 full control on 1 objects, 0 $3 it already, 0 left alone (0 reparse points, 0 files with more than one name), 0 could not be changed" \
          "info: $1 full control of \"$grant_install\\Web Files\\Config\" to $grant_names" \
          "info: Skipped \"$grant_install\\Web Files\\Config\\ServiceConfig.xml\": it does not exist, so nothing is granted on it" \
          'info: Skipped "C:\windows\Microsoft.NET\Framework64\v4.0.30319\Temporary ASP.NET Files": it does not exist, so nothing is granted on it'
}
grant_stat() { stat -c '%a %Z' "$grant_unix" "$grant_unix/web.config" "$grant_unix/Web Files" "$grant_unix/Web Files/Config"; }
grant_before=$(grant_stat)
sleep 1  # a change time in a later second shows any change
grant_security=("CustomActionData=${grant_install}\\|C:\\windows\\" IS_OS_64BIT=1)
expect "ConfigureSecurity --dry-run by itself says what it would grant, and starts no cacls" 0 \
    "$(lines 'mode: immediate (--immediate; the package runs ConfigureSecurity deferred)' "$(policy ConfigureSecurity)" \
             "$(grant_lines 'Would grant' 'would get' have)" 'result: 0')" \
    -- --dry-run --immediate ConfigureSecurity "${grant_security[@]}"
problems=()
[ ! -s "$scratch/tools.log" ] || problems+=("a tool was started:" "$(recorded)")
[ "$(grant_stat)" = "$grant_before" ] || problems+=("modes and change times before:" "$grant_before" "after:" "$(grant_stat)")
report "ConfigureSecurity --dry-run by itself changes no file" "${problems[@]}"
expect "ConfigureSecurity by itself sets each list on its handle, and starts no cacls" 0 \
    "$(lines 'mode: immediate (--immediate; the package runs ConfigureSecurity deferred)' "$(policy ConfigureSecurity)" \
             "set the access list of: $grant_install" "$(grant_lines Granted got had | sed -n 1p)" \
             "set the access list of: $grant_install\\web.config" "$(grant_lines Granted got had | sed -n 2,3p)" \
             "set the access list of: $grant_install\\Web Files" "$(grant_lines Granted got had | sed -n 4p)" \
             "set the access list of: $grant_install\\Web Files\\Config" "$(grant_lines Granted got had | sed -n 5p)" \
             "set the access list of: $grant_install\\Web Files\\Config" "$(grant_lines Granted got had | sed -n 6,8p)" \
             'result: 0')" \
    -- --immediate ConfigureSecurity "${grant_security[@]}"
problems=()
[ ! -s "$scratch/tools.log" ] || problems+=("a tool was started:" "$(recorded)")
[ "$(stat -c '%a' "$grant_unix/web.config")" != 644 ] || problems+=("web.config kept its mode 644")
report "ConfigureSecurity by itself changed web.config's list (its mode)" "${problems[@]}"
rm -rf "$grant_unix"

# --- the configuration actions run deferred, as the package runs them: only
# CustomActionData, ProductCode and UserSID are readable, the rest comes from the machine ---
deferred_security="mode: deferred, as the package runs ConfigureSecurity
$(policy ConfigureSecurity)
$route_warning"
not_readable() { echo "info: $1 is not readable in a deferred action; using \"$2\", $3"; }
os64=$(not_readable IS_OS_64BIT 1 'since Windows is 64-bit')
expect "ConfigureSecurity runs deferred and takes what it cannot read from the machine" 0 \
    "$deferred_security"$'\n'"$(lines "$os64" "$(not_readable USERS Users 'the name of S-1-5-32-545')" \
             "$(not_readable NETWORKSERVICE 'NETWORK SERVICE' 'the name of S-1-5-20')")"$'\n'"$(starts 'would run: ')"$'\n''result: 0' \
    -- --dry-run ConfigureSecurity "CustomActionData=${install}|C:\\windows\\|$cacls_route" IS_OS_64BIT=1 USERS=Nobody \
       "NETWORKSERVICE=Nobody either"
expect "--deferred says the same for a configuration action" 0 \
    "$deferred_security"$'\n'"$(lines "$os64" "$(not_readable USERS Users 'the name of S-1-5-32-545')" \
             "$(not_readable NETWORKSERVICE 'NETWORK SERVICE' 'the name of S-1-5-20')")"$'\n'"$(starts 'would run: ')"$'\n''result: 0' \
    -- --dry-run --deferred ConfigureSecurity "CustomActionData=${install}|C:\\windows\\|$cacls_route"
appcmd='C:\windows\system32\inetsrv\APPCMD set apppool "BrennowickAppPool" /enable32BitAppOnWin64:false'
no_appcmd='program: none found for "C:\windows\system32\inetsrv\APPCMD"; the start fails with error 2'
# The library's lines around a start that fails with 2, with Wine's text for it.
not_found='could not be started: error 2: File not found.'
expect "ConfigureASPNETOnIIS64 --immediate reads IS_OS_64BIT (no APPCMD here: the start fails)" 0 \
    "$(lines 'mode: immediate (--immediate; the package runs ConfigureASPNETOnIIS64 deferred)' \
             "$(policy ConfigureASPNETOnIIS64)" 'info: Setting IIS process to 64-bit...' "info: Starting: $appcmd" "run: $appcmd" "$no_appcmd" \
             "info: APPCMD $not_found" 'info: Returned value: 2' \
             'info: Completed.' 'result: 0')" \
    -- --immediate ConfigureASPNETOnIIS64 'CustomActionData=C:\windows\' IS_OS_64BIT=1
expect "ConfigureASPNETOnIIS64 runs deferred: IS_OS_64BIT from the machine; a dry run fails the missing APPCMD too" 0 \
    "$(lines 'mode: deferred, as the package runs ConfigureASPNETOnIIS64' "$(policy ConfigureASPNETOnIIS64)" "$os64" \
             'info: Setting IIS process to 64-bit...' "info: Starting: $appcmd" "would run: $appcmd" "$no_appcmd" \
             "info: APPCMD $not_found" 'info: Returned value: 2' \
             'info: Completed.' 'result: 0')" \
    -- --dry-run ConfigureASPNETOnIIS64 'CustomActionData=C:\windows\' IS_OS_64BIT=0

# --- error: and warning: lines, the installer's answer, exit code 1603 ---
invalid='Error in function ConfigureSecurity: 123'
install_field='The install folder (field 1 of CustomActionData, [INSTALLDIR] in the include)'
quoted="info: $install_field is \"C:\\Bad\"Folder\", which holds a quotation mark: refused with error 123"
expect "a quotation mark in the install folder is an error and 1603, after a line that names it" 67 \
    "$(lines "$immediate_security" "$quoted" "error: $invalid" 'result: 1603')" \
    -- --immediate ConfigureSecurity 'CustomActionData=C:\Bad"Folder|C:\windows\'"|$cacls_route" IS_OS_64BIT=1 USERS=Users "NETWORKSERVICE=NETWORK SERVICE"
expect "--answer 0 leaves the error in MESSAGE" 67 \
    "$(lines "$immediate_security" "$quoted" "error: $invalid" "set: MESSAGE = $invalid" 'result: 1603')" \
    -- --answer 0 --immediate ConfigureSecurity 'CustomActionData=C:\Bad"Folder|C:\windows\'"|$cacls_route" USERS=Users "NETWORKSERVICE=NETWORK SERVICE"
expect "a relative install folder is an error and 1603, before any start, after a line that names it" 67 \
    "$(lines "$immediate_security" \
             "info: $install_field is \"Brennowick\", which is no absolute path (\"X:\\...\" or \"\\\\server\\share\\...\"): refused with error 161" \
             'error: Error in function ConfigureSecurity: 161' 'result: 1603')" \
    -- --immediate ConfigureSecurity 'CustomActionData=Brennowick|C:\windows\'"|$cacls_route" USERS=Users "NETWORKSERVICE=NETWORK SERVICE"
# No net in the system folders; the recorder as net.exe beside RunAction and
# in the current folder is not used either: the start fails with 2.
system_tool net none
# (the fixture libraries write no lines of their own: the mode alone)
services_mode='mode: deferred, as the package runs StartRequiredServices'
services="$services_mode
$(policy StartRequiredServices)"
net='net start "Quorvane Authentication Service 9"'
no_net='program: none found for "net"; the start fails with error 2'
failed='Quorvane Authentication Service 9 has failed to start with the following error number returned: 2.'
expect "a net that is not in the system folders is a warning, the one beside RunAction is not used" 0 \
    "$(lines "$services" "info: Starting: $net" "run: $net" "$no_net" "info: net $not_found" "warning: $failed" \
             'info: Launch Quorvane Authentication Service 9 returned value: 2' 'result: 0')" \
    -- StartRequiredServices
expect "--answer 0 leaves the warning in MESSAGE, which a deferred action cannot set" 0 \
    "$(lines "$services" "info: Starting: $net" "run: $net" "$no_net" "info: net $not_found" "warning: $failed" "set: MESSAGE = $failed (no effect in a deferred action)" \
             'info: Launch Quorvane Authentication Service 9 returned value: 2' 'result: 0')" \
    -- --answer 0 StartRequiredServices
system_tool net recorder
BRENNOWICK_E2E_RECORDER_EXIT=7
export BRENNOWICK_E2E_RECORDER_EXIT
expect "StartRequiredServices starts the system's net; its exit code shows, the action ignores it" 0 \
    "$(lines "$services" "info: Starting: $net" "run: $net" "program: ${system_name}\\net.exe" 'info: net exited with code 7' \
             'info: Launch Quorvane Authentication Service 9 did not succeed: net exited with code 7 and the service is not installed' 'result: 0')" \
    -- StartRequiredServices
unset BRENNOWICK_E2E_RECORDER_EXIT
problems=()
[ "$(recorded)" = "$net" ] || problems+=("net received:" "$(recorded)")
[ "$(recorded_programs)" = "$(echo "${system_name}\\net.exe" | tr 'A-Z' 'a-z')" ] \
    || problems+=("the program that ran:" "$(recorded_programs)")
report "the system's net got the command line, not the one beside RunAction" "${problems[@]}"
system_tool net own
# The service is not installed in the prefix: that decides the result without net.
not_installed='info: Launch Quorvane Authentication Service 9 would not succeed: the service is not installed (net was not run: dry run)'
expect "--dry-run counts a start as a program that ran and ended with 0, and judges the missing service as a real run" 0 \
    "$(lines "$services" "info: Starting: $net" "would run: $net" "program: ${system_name}\\net.exe" \
             'info: net exited with code 0 (not run: dry run)' "$not_installed" 'result: 0')" \
    -- --dry-run StartRequiredServices
expect "--dry-run under \"fail\" fails on a service that is not installed, as the real run: 1603" 67 \
    "$(lines "$services_mode" "$(policy StartRequiredServices fail)" \
             "info: Starting: $net" "would run: $net" "program: ${system_name}\\net.exe" \
             'info: net exited with code 0 (not run: dry run)' "$not_installed" \
             'error: StartRequiredServices failed: "Quorvane Authentication Service 9" would not be running after net start: the service is not installed. BRENNOWICK_TOOL_FAILURES is "fail": the installation stops here.' \
             'result: 1603')" \
    -- --dry-run StartRequiredServices CustomActionData=BRENNOWICK_TOOL_FAILURES=fail
# --- a dry run of the machine-state actions writes, moves and deletes no
# file: [WindowsFolder]Installer stays as it was, each change is printed ---
installer_folder=$prefix/drive_c/windows/Installer
mkdir -p "$installer_folder"
code=$(msiinfo export "$package" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
[ -n "$code" ] || fail "no ProductCode in $package"
record="C:\\windows\\Installer\\$code.brennowick-state"
printf 'not a record\r\n' >"$installer_folder/$code.brennowick-state"
listing() { (cd "$installer_folder" && find . -type f -exec md5sum {} + | sort); }
before=$(listing)
# dry <name> <text the output must hold> <action> <properties...>
dry() {
    local name=$1 text=$2 problems=()
    shift 2
    runaction --dry-run --package "$(windows_path "$package")" "$@"
    [ "$status" -eq 0 ] || problems+=("exit code expected 0, actual $status")
    [ ! -s "$err" ] || problems+=("standard error: $(cat "$err")")
    grep -qF -- "$text" "$out" || problems+=("the output lacks \"$text\":" "$(cat "$out")")
    [ "$(listing)" = "$before" ] || problems+=("$installer_folder changed:" "$(listing)")
    report "$name" "${problems[@]}"
}
dry "SaveMachineState --dry-run writes its record to nothing and moves nothing" "would move: $record.partial to $record" \
    SaveMachineState "CustomActionData=${install}|C:\\windows\\|"
dry "SaveMachineState --dry-run says what it would write" "would write: $record.partial" \
    SaveMachineState "CustomActionData=${install}|C:\\windows\\|"
dry "RestoreMachineState --dry-run runs as the rollback action and deletes no record" "would delete: $record" \
    RestoreMachineState 'CustomActionData=C:\windows\'
dry "ForgetMachineState --dry-run runs as the commit action and deletes no record" "would delete: $record" \
    ForgetMachineState "CustomActionData=C:\\windows\\|$code"
rm -f "$installer_folder/$code.brennowick-state"
# A dry run of ConfigureSecurity under "fail" skips the missing targets, as
# the real run would, and judges no cacls it did not start.
expect "ConfigureSecurity --dry-run under \"fail\" skips each missing target and judges nothing" 0 \
    "$(lines "mode: deferred, as the package runs ConfigureSecurity" "$(policy ConfigureSecurity fail)" "$route_warning" "$os64" \
             "$(not_readable USERS Users 'the name of S-1-5-32-545')" \
             "$(not_readable NETWORKSERVICE 'NETWORK SERVICE' 'the name of S-1-5-20')"
       for i in 0 1 2 3 4 5; do
           if missing "${grants[i]}"; then
               lines "info: Skipped \"$(target_of "${grants[i]}")\": it does not exist, so cacls is not run on it"
           else
               lines "info: Starting: ${grants[i]}" "would run: ${grants[i]}" "$dry_cacls"
               [ $i -ne 1 ] || lines "info: ${grants[1]}"
               lines "info: cacls on \"$(target_of "${grants[i]}")\": not judged: dry run"
           fi
       done
       echo 'result: 0')" \
    -- --dry-run ConfigureSecurity \
       "CustomActionData=${install}|C:\\windows\\|BRENNOWICK_TOOL_FAILURES=fail|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1"

# Wine's own net (its builtin: no override for it here) knows no such
# service: what it writes reaches RunAction's standard output (a file here)
# among the action's lines.
WINEDLLOVERRIDES=${WINEDLLOVERRIDES/,net.exe/} expect "a tool's output and exit code are among the lines on a redirected standard output" 0 \
    "$(lines "$services" "info: Starting: $net" "run: $net" "program: ${system_name}\\net.exe" 'info: net: Could not get handle to service.' \
             'info: net exited with code 1' 'info: Launch Quorvane Authentication Service 9 did not succeed: net exited with code 1 and the service is not installed' 'result: 0')" \
    -- StartRequiredServices

# --- one line per event: a line break in a value is shown, not written ---
broken='C:\A<U+000A>B'
broken_grants=(
    "cacls \"$broken\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F"
    "cacls \"$broken\\web.config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    "cacls \"$broken\\Web Files\" /E /T /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    "cacls \"$broken\\Web Files\\Config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    "cacls \"$broken\\Web Files\\Config\\ServiceConfig.xml\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    'cacls "C:\windows\Microsoft.NET\Framework\v4.0.30319\Temporary ASP.NET Files" /E /P "NETWORK SERVICE":F IIS_IUSRS:F'
)
expect "a line break in CustomActionData stays on the event's line" 0 \
    "$immediate_security"$'\n'"$(grants=("${broken_grants[@]}"); starts 'would run: ')"$'\n''result: 0' \
    -- --dry-run --immediate ConfigureSecurity $'CustomActionData=C:\\A\nB|C:\\windows\\|'"$cacls_route" IS_OS_64BIT=0 USERS=Users "NETWORKSERVICE=NETWORK SERVICE"
# Immediate, without the account properties: the names come from the machine, each said in a line.
expect "an immediate ConfigureSecurity without account names takes them from the machine" 0 \
    "$(lines "$immediate_security" 'info: USERS is empty; using "Users", the name of S-1-5-32-545' \
             'info: NETWORKSERVICE is empty; using "NETWORK SERVICE", the name of S-1-5-20')"$'\n'"$(starts 'would run: ')"$'\n''result: 0' \
    -- --dry-run --immediate ConfigureSecurity "CustomActionData=${install}|C:\\windows\\|$cacls_route" IS_OS_64BIT=1

# --- a library whose starts RunAction cannot see: no dry run; a real run says so and goes on ---
unseen="1 of 2 imports that RunAction observes is not redirected: CreateProcessW (not in the import table: called by an address of its own)"
refused "a dry run of a library that takes CreateProcessW itself" "$unseen; it could change the machine for real" \
    -- --dry-run --dll "$(windows_path "$scratch/Unobserved.dll")" StartRequiredServices
# Its look-up of CreateProcessW gives RunAction's observer: the start shows,
# and it is the system's net (the recorder here) that runs, not the one
# planted beside RunAction.
system_tool net recorder
expect "a real run of that library says what it cannot see and goes on; its look-up of CreateProcessW is observed" 0 \
    "$(lines "$services_mode" "unobserved: $unseen" "run: $net" "program: ${system_name}\\net.exe" 'result: 0')" \
    -- --dll "$(windows_path "$scratch/Unobserved.dll")" StartRequiredServices
problems=()
[ "$(recorded)" = "$net" ] || problems+=("net received:" "$(recorded)")
[ "$(recorded_programs)" = "$(echo "${system_name}\\net.exe" | tr 'A-Z' 'a-z')" ] \
    || problems+=("the program that ran:" "$(recorded_programs)")
report "that library's start ran the system's net" "${problems[@]}"

# --- a dry run reads the library's file first: each way to start a program,
# change a service, or change a file or its access list that RunAction does
# not redirect is refused before the library is loaded (each library leaves
# a mark when loaded, and none did) ---
for library in "${unseen_starts[@]}"; do
    name=$(basename "$library" .dll)
    function=${name#StartsWith}
    refused "a dry run of a library that imports $function" \
        "no dry run of '$(windows_path "$scratch/$name.dll")': its imports could change the machine unseen: $function of " \
        -- --dry-run --dll "$(windows_path "$scratch/$name.dll")" StartRequiredServices
done
refused "a dry run of a library with delay-loaded imports" \
    "its imports could change the machine unseen: delay-loaded imports of user32.dll; RunAction redirects only CreateProcessW, CreateFileW, MoveFileExW, DeleteFileW, SetNamedSecurityInfoW, SetSecurityInfo, SetKernelObjectSecurity and NtOpenFile, so nothing was loaded" \
    -- --dry-run --dll "$(windows_path "$scratch/DelayLoaded.dll")" StartRequiredServices
refused "a dry run of a library whose import table lies past the end of its file" \
    "'$(windows_path "$scratch/Cut.dll")' is malformed: the import table runs out of the file; nothing was loaded" \
    -- --dry-run --dll "$(windows_path "$scratch/Cut.dll")" StartRequiredServices
refused "a real run of that library too" "is malformed: the import table runs out of the file" \
    -- --dll "$(windows_path "$scratch/Cut.dll")" StartRequiredServices
# GetProcAddress answers as the import table does: CreateProcessW is the
# observer, WinExec is not found (error 127, which this library returns).
expect "a dry run's look-up of CreateProcessW is observed, its look-up of WinExec fails and is reported" 127 \
    "$(lines "$services_mode" "would run: $net" "program: ${system_name}\\net.exe" \
             'refused: a look-up of WinExec, which RunAction does not observe; it fails with error 127' \
             'result: 127')" \
    -- --dry-run --dll "$(windows_path "$scratch/LookUp.dll")" StartRequiredServices
problems=()
[ ! -s "$scratch/tools.log" ] || problems+=("something ran:" "$(recorded)")
report "that dry run started nothing" "${problems[@]}"
system_tool net own

# --- a token that cannot be read: the refusal names the error that the
# failed call gave. Wine is told to load the advapi32.dll beside the tool,
# whose token functions fail with 5 (Windows never would: a known DLL), for
# this program name only: the launcher of a 32-bit program needs Wine's own ---
token=$scratch/token
mkdir -p "$token"
cp "$tool" "$token/UnreadableToken.exe"
cp "$dll" "$token/BrennowickInstallCA.dll"
cp "$unreadable_token" "$token/advapi32.dll"
overrides='HKCU\Software\Wine\AppDefaults\UnreadableToken.exe\DllOverrides'
wine 120 "$wine64" reg add "$overrides" /v advapi32 /d native /f >/dev/null 2>&1 \
    || fail "cannot set Wine's DLL overrides of UnreadableToken.exe"
status=0
(cd "$token" && wine 300 "$wine64" "$(windows_path "$token/UnreadableToken.exe")" FindIIS) >"$out" 2>"$err" || status=$?
wine 120 "$wine64" reg delete "$overrides" /f >/dev/null 2>&1
problems=()
[ "$status" -eq 2 ] || problems+=("exit code expected 2, actual $status")
[ ! -s "$out" ] || problems+=("output: $(cat "$out")")
grep -qF 'RunAction: cannot tell whether this process is elevated (error 5), and a run without --dry-run needs' "$err" \
    || problems+=("standard error: $(cat "$err")")
report "a real run whose token cannot be read names the error" "${problems[@]}"

# --- a real run names each file it writes, and the word of a service start
# it wrote, which only the rollback of an installation reads, is removed
# afterwards; one that was there before the run is kept and named. Wine's own
# net starts the tests' service, registered under the name the library starts ---
service_name='Quorvane Authentication Service 9'
cp "$test_service" "$scratch/BrennowickTestService.exe"
wine 120 "$wine64" sc create "$service_name" binPath= "$(windows_path "$scratch/BrennowickTestService.exe")" \
    >/dev/null 2>&1 || fail "cannot register the tests' service"
own_code=$(msiinfo export "$own_settings" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
word="C:\\windows\\Installer\\$own_code.brennowick-started"
word_file=$installer_folder/$own_code.brennowick-started
# stop_service: Wine's own net stop (its builtin: no override for it), then
# until the service manager says STOPPED.
stop_service() {
    local tries
    WINEDLLOVERRIDES=${WINEDLLOVERRIDES/,net.exe/} wine 120 "$wine64" net stop "$service_name" >/dev/null 2>&1
    for tries in $(seq 40); do
        wine 60 "$wine64" sc query "$service_name" 2>/dev/null | grep -q 'STOPPED' && return 0
        sleep 0.5
    done
    fail "the tests' service does not stop"
}
for before in absent present; do
    stop_service
    rm -f "$word_file"
    [ "$before" = absent ] || printf 'started\n' >"$word_file"
    WINEDLLOVERRIDES=${WINEDLLOVERRIDES/,net.exe/} runaction --package "$own" StartRequiredServices
    problems=()
    [ "$status" -eq 0 ] || problems+=("exit code expected 0, actual $status")
    has_lines "info: Launch $service_name was successful" "write: $word.partial" "move: $word.partial to $word"
    if [ "$before" = absent ]; then
        has_lines "removed: $word (word of the service start, which only the rollback of an installation reads; RunAction runs no rollback)"
        [ ! -e "$word_file" ] || problems+=("$word_file is left")
    else
        has_lines "kept: $word: it was there before this run. It tells the rollback of an installation to stop the service; delete it (del \"$word\") unless an installation is under way"
        [ -e "$word_file" ] || problems+=("$word_file, there before the run, is gone")
    fi
    [ ${#problems[@]} -eq 0 ] || problems+=("output:" "$(cat "$out")")
    report "a real StartRequiredServices names the word of its start; one it made is removed, one there before ($before) kept" \
        "${problems[@]}"
done
stop_service
wine 120 "$wine64" sc delete "$service_name" >/dev/null 2>&1
rm -f "$word_file"

# --- wrong use: one line on standard error, exit code 2, no action called ---
refused "no action" "no action named" --
refused "an unknown action" "'ConfigureEverything' is not an action" -- ConfigureEverything
refused "an export name in the wrong case" "'findiis' is not an action" -- findiis
refused "an unknown option" "unknown option '--dryrun'" -- --dryrun ConfigureSecurity "${security[@]}"
refused "an option after the action" "'--dry-run' after the action" -- ConfigureSecurity "${security[@]}" --dry-run
refused "an option without its value" "--dll needs a value" -- --dll
refused "--deferred with --immediate" "--deferred and --immediate exclude each other" \
    -- --deferred --immediate ConfigureSecurity "${security[@]}"
refused "--answer that is not a number" "--answer takes a whole number" -- --answer yes ConfigureSecurity "${security[@]}"
refused "a property without =" "'IS_OS_64BIT' is not NAME=VALUE" -- ConfigureSecurity "${security[0]}" IS_OS_64BIT
refused "a property without a name" "'=1' names no property" -- ConfigureSecurity "${security[0]}" =1
refused "a DLL that cannot be loaded" "cannot load 'C:\\nowhere\\BrennowickInstallCA.dll' (error 126)" \
    -- --dll 'C:\nowhere\BrennowickInstallCA.dll' ConfigureSecurity "${security[@]}"
refused "a DLL without the export" "has no export ConfigureSecurity" \
    -- --dll 'C:\windows\system32\kernel32.dll' ConfigureSecurity "${security[@]}"
refused "a package that does not exist" "cannot open the package 'C:\\nowhere\\Product.msi'" \
    -- --package 'C:\nowhere\Product.msi' ConfigureSecurity "${security[@]}"
refused "a file that is not a package" "cannot open the package" \
    -- --package "$(windows_path "$scratch/BrennowickInstallCA.dll")" ConfigureSecurity "${security[@]}"

# --- nothing planted beside RunAction or in the current folder was used ---
problems=()
[ ${#planted_used[@]} -eq 0 ] || problems+=("${planted_used[@]}")
report "the planted msi.dll, cacls.exe and net.exe were never used" "${problems[@]}"

# Every run removed the package it wrote to the temporary folder.
left=$(find "$prefix/drive_c/users" -name 'RunAction-*.msi' 2>/dev/null)
problems=()
[ -z "$left" ] || problems+=("left behind: $left")
report "no run leaves its package in the temporary folder" "${problems[@]}"

[ $failures -eq 0 ] || fail "RunAction: $failures cases failed"
