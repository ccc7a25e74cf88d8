# RunAction end to end under Wine: sourced by Install/WineTests/run-e2e.sh
# (command "runaction"), which provides wine, windows_path, fail, $build,
# $prefix and $wine64.
#
#   run-e2e.sh runaction <x64|x86> <prefix> <RunAction.exe> <dll> <recorder.exe> <module.def> <package.msi>
#
# Each case runs RunAction.exe from a scratch folder that also holds the DLL
# and the recorder as cacls.exe (a bare name is found beside the program
# first), and compares its standard output line by line, its standard error
# and its exit code as the shell sees it (the low 8 bits: 1603 is 67).

tool=${1:-}
dll=${2:-}
recorder=${3:-}
definition=${4:-}
package=${5:-}
[ -f "$tool" ] && [ -f "$dll" ] && [ -f "$recorder" ] && [ -f "$definition" ] && [ -f "$package" ] \
    || fail "usage: run-e2e.sh runaction $build <prefix> <RunAction.exe> <dll> <recorder.exe> <module.def> <package.msi>"
[ -f "$prefix/system.reg" ] || fail "no prefix in $prefix: the test e2e.$build.prefix makes it"

scratch=$(mktemp -d)
# Where the DLL finds a tool by its bare name after the tool's folder: Windows'
# own system32 for both builds, since it starts tools with WoW64 redirection off.
system=$prefix/drive_c/windows/system32
cleanup() {
    [ ! -f "$scratch/net.exe.aside" ] || mv "$scratch/net.exe.aside" "$system/net.exe"
    rm -rf "$scratch"
}
trap cleanup EXIT
cp "$tool" "$scratch/RunAction.exe"
cp "$dll" "$scratch/BrennowickInstallCA.dll"
cp "$recorder" "$scratch/cacls.exe"
export BRENNOWICK_E2E_RECORDER_LOG
BRENNOWICK_E2E_RECORDER_LOG=$(windows_path "$scratch/tools.log")

failures=0
out=$scratch/out
err=$scratch/err
status=0

# runaction <arguments...>: one run; $out, $err and $status hold what it gave.
runaction() {
    rm -f "$scratch/tools.log"
    status=0
    wine 300 "$wine64" "$(windows_path "$scratch/RunAction.exe")" "$@" >"$out" 2>"$err" || status=$?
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

# The command lines the recorder received, one a line.
recorded() { [ ! -f "$scratch/tools.log" ] || tr -d '\r' <"$scratch/tools.log" | cut -f2-; }

lines() { printf '%s\n' "$@"; }

# --- help: the nine exports of the module definition ---
runaction --help
listed=$(sed -n '/^Actions:/,$p' "$out" | sed -n 's/^  \([A-Za-z0-9_]*\)$/\1/p' | sort)
exported=$(sed -n 's/^[ \t]*\([A-Za-z_][A-Za-z0-9_]*\)[ \t]*@[0-9]*.*/\1/p' "$definition" | sort)
problems=()
[ "$status" -eq 0 ] || problems+=("exit code $status")
[ "$listed" = "$exported" ] || problems+=("--help lists: $(echo $listed)" "the module exports: $(echo $exported)")
grep -q '^usage: RunAction ' "$out" || problems+=("no usage line")
report "--help lists the nine actions and the usage" "${problems[@]}"

# --- set: lines, immediate and deferred ---
expect "FindIIS sets IIS_FOUND" 0 "$(lines 'set: IIS_FOUND = 0' 'result: 0')" -- FindIIS
expect "a deferred action's property write has no effect" 0 \
    "$(lines 'set: IIS_FOUND = 0 (no effect in a deferred action)' 'result: 0')" -- --deferred FindIIS
expect "--package opens the session on the given package" 0 "$(lines 'set: IIS_FOUND = 0' 'result: 0')" \
    -- --package "$(windows_path "$package")" FindIIS

# --- run: and would run: the dry run starts nothing, the same run without it starts cacls six times ---
install='C:\Program Files\Brennowick\'
grants=(
    "cacls \"${install}\\\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F"
    "cacls \"${install}web.config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    "cacls \"${install}Web Files\" /E /T /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    "cacls \"${install}Web Files\\Config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    "cacls \"${install}Web Files\\Config\\ServiceConfig.xml\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F"
    'cacls "C:\windows\Microsoft.NET\Framework64\v4.0.30319\Temporary ASP.NET Files" /E /P "NETWORK SERVICE":F IIS_IUSRS:F'
)
security=("CustomActionData=${install}|C:\\windows\\" IS_OS_64BIT=1 USERS=Users "NETWORKSERVICE=NETWORK SERVICE")
# How a start ended, as the DLL logs it after the tool: the recorder ends with
# 0; a dry run's stand-in for a process is no process, so its exit code cannot
# be read.
ran='info: cacls exited with code 0'
dry='info: cacls ended, but its exit code could not be read: error 6'
starts() {  # starts <prefix> <end>: the six command lines as RunAction prints them, each with how it ended, and the one logged
    lines "$1${grants[0]}" "$2" "$1${grants[1]}" "$2" "info: ${grants[1]}" "$1${grants[2]}" "$2" "$1${grants[3]}" "$2" \
          "$1${grants[4]}" "$2" "$1${grants[5]}" "$2"
}
expect "ConfigureSecurity starts cacls six times" 0 "$(starts 'run: ' "$ran")"$'\n''result: 0' \
    -- ConfigureSecurity "${security[@]}"
problems=()
[ "$(recorded)" = "$(lines "${grants[@]}")" ] || problems+=("cacls received:" "$(recorded)")
report "ConfigureSecurity without --dry-run changes the machine: cacls got each command line" "${problems[@]}"
expect "ConfigureSecurity --dry-run shows the same six starts" 0 "$(starts 'would run: ' "$dry")"$'\n''result: 0' \
    -- --dry-run ConfigureSecurity "${security[@]}"
problems=()
[ ! -s "$scratch/tools.log" ] || problems+=("cacls was started:" "$(recorded)")
report "ConfigureSecurity --dry-run starts nothing" "${problems[@]}"

# --- --deferred: only CustomActionData, ProductCode and UserSID are readable ---
not_readable() { echo "info: $1 is not readable in a deferred action; using \"$2\", $3"; }
os64=$(not_readable IS_OS_64BIT 1 'since Windows is 64-bit')
expect "a deferred ConfigureSecurity takes what it cannot read from the machine" 0 \
    "$(lines "$os64" "$(not_readable USERS Users 'the name of S-1-5-32-545')" \
             "$(not_readable NETWORKSERVICE 'NETWORK SERVICE' 'the name of S-1-5-20')")"$'\n'"$(starts 'would run: ' "$dry")"$'\n''result: 0' \
    -- --dry-run --deferred ConfigureSecurity "CustomActionData=${install}|C:\\windows\\" IS_OS_64BIT=1 USERS=Nobody \
       "NETWORKSERVICE=Nobody either"
appcmd='C:\windows\system32\inetsrv\APPCMD set apppool "BrennowickAppPool" /enable32BitAppOnWin64:false'
expect "ConfigureASPNETOnIIS64 reads IS_OS_64BIT when immediate (no APPCMD here: the start fails)" 0 \
    "$(lines 'info: Setting IIS process to 64-bit...' "run: $appcmd" 'info: Returned value: 2' 'info: Completed.' 'result: 0')" \
    -- ConfigureASPNETOnIIS64 'CustomActionData=C:\windows\' IS_OS_64BIT=1
expect "ConfigureASPNETOnIIS64 cannot read IS_OS_64BIT when deferred" 0 \
    "$(lines "$os64" 'info: Setting IIS process to 64-bit...' "would run: $appcmd" \
             'info: APPCMD ended, but its exit code could not be read: error 6' 'info: Returned value: 0' \
             'info: Completed.' 'result: 0')" \
    -- --deferred --dry-run ConfigureASPNETOnIIS64 'CustomActionData=C:\windows\' IS_OS_64BIT=0

# --- error: and warning: lines, the installer's answer, exit code 1603 ---
invalid='Error in function ConfigureSecurity: 123'
expect "a quotation mark in the install folder is an error and 1603" 67 "$(lines "error: $invalid" 'result: 1603')" \
    -- ConfigureSecurity 'CustomActionData=C:\Bad"Folder|C:\windows\' IS_OS_64BIT=1 USERS=Users
expect "--answer 0 leaves the error in MESSAGE" 67 \
    "$(lines "error: $invalid" "set: MESSAGE = $invalid" 'result: 1603')" \
    -- --answer 0 ConfigureSecurity 'CustomActionData=C:\Bad"Folder|C:\windows\'
# No net beside the tool and none in its system32: the start fails with 2.
mv "$system/net.exe" "$scratch/net.exe.aside" || fail "cannot move $system/net.exe aside"
net='net start "Quorvane Authentication Service 9"'
failed='Quorvane Authentication Service 9 has failed to start with the following error number returned: 2.'
expect "a net that cannot be started is a warning" 0 \
    "$(lines "run: $net" "warning: $failed" 'info: Launch Quorvane Authentication Service 9 returned value: 2' 'result: 0')" \
    -- StartRequiredServices
expect "--answer 0 leaves the warning in MESSAGE" 0 \
    "$(lines "run: $net" "warning: $failed" "set: MESSAGE = $failed" \
             'info: Launch Quorvane Authentication Service 9 returned value: 2' 'result: 0')" \
    -- --answer 0 StartRequiredServices
mv "$scratch/net.exe.aside" "$system/net.exe"
expect "--dry-run counts a start as a program that ran" 0 \
    "$(lines "would run: $net" 'info: net ended, but its exit code could not be read: error 6' \
             'info: Launch Quorvane Authentication Service 9 was successful' 'result: 0')" \
    -- --dry-run StartRequiredServices

# --- one line per event: a line break in a value is shown, not written ---
broken='C:\A<U+000A>B'
expect "a line break in CustomActionData stays on the event's line" 0 \
    "$(lines "would run: cacls \"$broken\" /E /P \"\":F IIS_IUSRS:F" "$dry" \
             "would run: cacls \"$broken\\web.config\" /E /P \"\":F \"\":F IIS_IUSRS:F" "$dry" \
             "info: cacls \"$broken\\web.config\" /E /P \"\":F \"\":F IIS_IUSRS:F" \
             "would run: cacls \"$broken\\Web Files\" /E /T /P \"\":F \"\":F IIS_IUSRS:F" "$dry" \
             "would run: cacls \"$broken\\Web Files\\Config\" /E /P \"\":F \"\":F IIS_IUSRS:F" "$dry" \
             "would run: cacls \"$broken\\Web Files\\Config\\ServiceConfig.xml\" /E /P \"\":F \"\":F IIS_IUSRS:F" "$dry" \
             'would run: cacls "C:\windows\Microsoft.NET\Framework\v4.0.30319\Temporary ASP.NET Files" /E /P "":F IIS_IUSRS:F' "$dry" \
             'result: 0')" \
    -- --dry-run ConfigureSecurity $'CustomActionData=C:\\A\nB|C:\\windows\\' IS_OS_64BIT=0 USERS= NETWORKSERVICE=

# --- wrong use: one line on standard error, exit code 2, no action called ---
refused "no action" "no action named" --
refused "an unknown action" "'ConfigureEverything' is not an action" -- ConfigureEverything
refused "an export name in the wrong case" "'findiis' is not an action" -- findiis
refused "an unknown option" "unknown option '--dryrun'" -- --dryrun ConfigureSecurity "${security[@]}"
refused "an option after the action" "'--dry-run' after the action" -- ConfigureSecurity "${security[@]}" --dry-run
refused "an option without its value" "--dll needs a value" -- --dll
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

# Every run removed the package it wrote to the temporary folder.
left=$(find "$prefix/drive_c/users" -name 'RunAction-*.msi' 2>/dev/null)
problems=()
[ -z "$left" ] || problems+=("left behind: $left")
report "no run leaves its package in the temporary folder" "${problems[@]}"

[ $failures -eq 0 ] || fail "RunAction: $failures cases failed"
