#!/bin/bash
# The WiX 4 include against the WiX 3 one it is made from (test include.wix4):
#
#   check-wix4-include.sh <BrennowickInstallCA.wxi> <BrennowickInstallCA.wix4.wxi>
#
# - it is what ToWix4.xslt makes of the WiX 3 include now (the build is current);
# - it keeps the v4 schema's rules as its documentation states them (CheckV4.xslt;
#   no WiX 4 compiler runs here);
# - both hold the same wiring: actions, types, sources, targets, sequences,
#   conditions, properties and searches (Wiring.xslt, compared line by line);
# - and each check finds the fault it is there for.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wix3=${1:-} wix4=${2:-}
fail() {
    echo "include.wix4: FAILED: $*" >&2
    exit 1
}
[ -f "$wix3" ] && [ -f "$wix4" ] || fail "usage: check-wix4-include.sh <BrennowickInstallCA.wxi> <BrennowickInstallCA.wix4.wxi>"
command -v xsltproc >/dev/null || fail "xsltproc is not installed (Debian package xsltproc; scripts/setup.sh installs it)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
check() {  # check <what> <expected> <actual>
    if [ "$2" = "$3" ]; then
        echo "ok include.wix4: $1"
    else
        echo "FAIL include.wix4: $1"
        diff --label expected --label actual -u <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
        problems=$((problems + 1))
    fi
}
wiring() { xsltproc "$here/Wiring.xslt" "$1" | LC_ALL=C sort; }

xsltproc -o "$work/regenerated.wxi" "$here/ToWix4.xslt" "$wix3" || fail "xsltproc could not transform $wix3"
check "the WiX 4 include is what ToWix4.xslt makes of the WiX 3 one" same \
    "$(cmp -s "$work/regenerated.wxi" "$wix4" && echo same || echo "differs from $work/regenerated.wxi")"
check "the WiX 4 include keeps the v4 schema's rules" "" "$(xsltproc "$here/CheckV4.xslt" "$wix4")"
wiring3=$(wiring "$wix3")
check "both includes hold the same wiring" "$wiring3" "$(wiring "$wix4")"

# The comparison sees what matters: every CustomAction with its type's
# attributes, and every Custom with its sequence number.
actions=$(grep -c '^/CustomAction\[[^]]*\]$' <<<"$wiring3")
sequenced=$(grep -c '^/InstallExecuteSequence/Custom\[[^]]*\] @Sequence=[0-9]*$' <<<"$wiring3")
check "the wiring lists each action and its sequence number" "$actions" "$sequenced"
check "the wiring holds ConfigureSecurity's sequence and condition" \
    $'/InstallExecuteSequence/Custom[ConfigureSecurity] @Condition=NOT REMOVE AND IIS_7_OR_LATER = "1"\n/InstallExecuteSequence/Custom[ConfigureSecurity] @Sequence=6002' \
    "$(grep -E '^/InstallExecuteSequence/Custom\[ConfigureSecurity\] @(Condition|Sequence)=' <<<"$wiring3")"

# Each check finds its fault: the WiX 3 include breaks the v4 rules, and a
# changed sequence number or condition changes the wiring.
check "the v4 rules refuse the WiX 3 include" refused \
    "$([ -n "$(xsltproc "$here/CheckV4.xslt" "$wix3")" ] && echo refused || echo accepted)"
sed 's/Sequence="6002"/Sequence="4002"/' "$wix4" >"$work/moved.wxi"
check "a moved action changes the wiring" differs "$([ "$(wiring "$work/moved.wxi")" != "$wiring3" ] && echo differs || echo same)"
sed 's/Condition="NOT REMOVE"/Condition="REMOVE"/' "$wix4" >"$work/condition.wxi"
check "a changed condition changes the wiring" differs \
    "$([ "$(wiring "$work/condition.wxi")" != "$wiring3" ] && echo differs || echo same)"

[ $problems -eq 0 ] || fail "$problems checks failed"
