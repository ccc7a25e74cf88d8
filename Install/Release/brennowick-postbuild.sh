#!/usr/bin/env bash
# brennowick-postbuild.sh: run it on a package built with wixl around
# BrennowickInstallCA.wxi, after each build, before the package is signed or
# shipped:
#
#   bash brennowick-postbuild.sh Package.msi
#
# It changes three tables of the package, and says what it changed:
# - CustomAction: RestoreMachineState becomes a rollback action and
#   ForgetMachineState a commit action (wixl writes both as immediate
#   actions, type 2113: they would run at once, before anything changed, and
#   a failed installation would keep its changes). Their types then are 3393
#   and 3649, as WiX 3 and later write them.
# - ActionText: a row for each of the library's actions that sends progress
#   text, with the template [1], so that the installer's dialog shows the
#   folder, service or pool each one works on. A row the package has already
#   is kept.
# - Property: SecureCustomProperties lists the properties the library's
#   actions take from the command line or the user interface (wixl ignores
#   Secure="yes"), after the package's own, which stay.
# Running it again changes nothing more. Needs msiinfo and msibuild (msitools,
# the package that holds wixl). The package is changed only when every step
# worked: the work is done on a copy beside it.
set -euo pipefail

library_properties=(APPPOOL_ACTION BRENNOWICK_TOOL_FAILURES BRENNOWICK_TOOL_TIMEOUT BRENNOWICK_GRANTS_WITH_CACLS
                    BRENNOWICK_NO_SERVICE_START BRENNOWICK_POOL_CREATED_LATER)
# Action<TAB>Description: the text the dialog shows while the action runs.
action_texts=$'ConfigureSecurity\tGranting access to the application\'s files
ConfigureASPNETOnIIS\tSetting the application pool
ConfigureASPNETOnIIS64\tSetting the application pool
StartRequiredServices\tStarting the authentication service
SaveMachineState\tRecording the machine\'s state
RestoreMachineState\tPutting the machine\'s state back'

say() { echo "brennowick-postbuild: $*"; }
fail() {
    echo "brennowick-postbuild: $*" >&2
    exit 1
}

[ $# -eq 1 ] && [ "${1#-}" = "$1" ] || fail "usage: brennowick-postbuild.sh Package.msi"
package=$1
[ -f "$package" ] || fail "no package '$package'"
for tool in msiinfo msibuild; do
    command -v "$tool" >/dev/null || fail "$tool is missing: install msitools (Debian, Ubuntu: apt-get install msitools)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$package" "$work/package.msi"
msi=$work/package.msi
tables=$(msiinfo tables "$msi") || fail "'$package' is not a Windows Installer package msiinfo can read"
grep -qx CustomAction <<<"$tables" || fail "'$package' has no CustomAction table: was it built with BrennowickInstallCA.wxi?"

# export <table>: the table's rows as text with Unix line ends, in $work/<table>.idt.
export_table() { msiinfo export "$msi" "$1" | tr -d '\r' >"$work/$1.idt"; }
# import <table>: the text back into the package, with the line ends msibuild reads.
import_table() {
    sed 's/$/\r/' "$work/$1.idt" >"$work/import/$1.idt"
    (cd "$work/import" && msibuild "$msi" -i "$1.idt") || fail "msibuild could not import the $1 table"
}
mkdir "$work/import"

# 1. The rollback and commit types, set by arithmetic on the type wixl wrote:
# in-script (1024) with rollback (256) or commit (512), never both.
export_table CustomAction
awk -F'\t' 'NR > 3 && ($4 == "RestoreMachineState" || $4 == "ForgetMachineState") { found = 1 }
             END { exit !found }' "$work/CustomAction.idt" || fail "'$package' has no RestoreMachineState or ForgetMachineState: was it built with BrennowickInstallCA.wxi?"
awk -F'\t' -v OFS='\t' '
    function has(type, bit) { return int(type / bit) % 2 }
    function with(type, bit) { return has(type, bit) ? type : type + bit }
    function without(type, bit) { return has(type, bit) ? type - bit : type }
    NR > 3 && $4 == "RestoreMachineState" { old = $2; $2 = without(with(with($2, 1024), 256), 512) }
    NR > 3 && $4 == "ForgetMachineState" { old = $2; $2 = without(with(with($2, 1024), 512), 256) }
    NR > 3 && ($4 == "RestoreMachineState" || $4 == "ForgetMachineState") && old != $2 {
        print $1 " " old " " $2 > "/dev/stderr"
    }
    { print }' "$work/CustomAction.idt" >"$work/CustomAction.fixed" 2>"$work/types.changed"
mv "$work/CustomAction.fixed" "$work/CustomAction.idt"
if [ -s "$work/types.changed" ]; then
    import_table CustomAction
    while read -r action old new; do
        say "$action: type $old -> $new ($([ "$action" = RestoreMachineState ] && echo rollback || echo commit))"
    done <"$work/types.changed"
else
    say "RestoreMachineState and ForgetMachineState have their rollback and commit types already"
fi

# 2. ActionText rows for the library's actions, beside the package's own.
if grep -qx ActionText <<<"$tables"; then
    export_table ActionText
else
    printf 'Action\tDescription\tTemplate\ns72\tL0\tL0\nActionText\tAction\n' >"$work/ActionText.idt"
fi
added=()
while IFS=$'\t' read -r action description; do
    if cut -f1 "$work/ActionText.idt" | tail -n +4 | grep -qxF "$action"; then continue; fi
    printf '%s\t%s\t[1]\n' "$action" "$description" >>"$work/ActionText.idt"
    added+=("$action")
done <<<"$action_texts"
if [ ${#added[@]} -gt 0 ]; then
    import_table ActionText
    say "ActionText: added ${added[*]} (template [1])"
else
    say "ActionText has a row for each of the library's actions already"
fi

# 3. SecureCustomProperties: the package's own list, then the library's
# properties it lacks.
export_table Property
own=$(awk -F'\t' 'NR > 3 && $1 == "SecureCustomProperties" { print $2 }' "$work/Property.idt")
list=$own
missing=()
for property in "${library_properties[@]}"; do
    if tr ';' '\n' <<<"$list" | grep -qxF "$property"; then continue; fi
    list=${list:+$list;}$property
    missing+=("$property")
done
if [ ${#missing[@]} -gt 0 ]; then
    awk -F'\t' -v OFS='\t' -v list="$list" '
        NR > 3 && $1 == "SecureCustomProperties" { $2 = list; found = 1 }
        { print }
        END { if (!found) print "SecureCustomProperties", list }' "$work/Property.idt" >"$work/Property.fixed"
    mv "$work/Property.fixed" "$work/Property.idt"
    import_table Property
    say "SecureCustomProperties: ${own:-(none)} -> $list"
else
    say "SecureCustomProperties lists the library's properties already: $list"
fi

cp "$msi" "$package.postbuild"
mv "$package.postbuild" "$package"
