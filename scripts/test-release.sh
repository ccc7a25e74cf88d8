#!/usr/bin/env bash
# The release's test: makes a throwaway self-signed code-signing certificate,
# makes a signed release with it (scripts/release.sh --skip-tests --from-trees --sign, into
# build/test-release/dist), and checks what a product team gets:
#   - exactly the files listed, SHA256SUMS right, the zip holding the same bytes;
#   - each binary's version resource naming the release's version;
#   - both includes, the WiX 4 one holding the WiX 3 one's wiring and keeping
#     the v4 rules (Install/BrennowickInstallCA/wix4/check-wix4-include.sh);
#   - OPERATOR-NOTES.txt holding the README's three sections for operators;
#   - a package built with the release's include carrying the signed DLL;
#   - each signature verifying (osslsigncode, the throwaway certificate as the
#     trusted root: the chain of a self-signed certificate is otherwise
#     untrusted), and failing once a byte of the binary changes; without its
#     signature, each binary is the file that was built;
#   - the signed binaries loading and running FindIIS in Wine: the end-to-end
#     suite's IisPresence cases against each signed DLL, and each signed
#     RunAction.exe with its DLL, in a prefix of its own.
# scripts/test.sh runs it beside the trees' suites; it builds the end-to-end
# driver in build/mingw-<arch> when that tree lacks it, and runs a copy of it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$repo/build/test-release
fail() {
    echo "test-release: FAILED: $*" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work"

# A throwaway certificate for code signing, its key and a password.
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Brennowick throwaway test signer" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || fail "openssl could not make a certificate"
echo "throwaway-$RANDOM$RANDOM" >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout "file:$work/password" \
    -out "$work/signer.pfx" || fail "openssl could not write the PKCS#12 file"

# The trees' binaries: their reproducible.<build> tests build them once more elsewhere.
scripts/release.sh --skip-tests --from-trees --sign "$work/signer.pfx" --password-file "$work/password" --out "$work/dist" \
    || fail "scripts/release.sh --from-trees --sign"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw-x86/CMakeCache.txt)
name=BrennowickInstallCA-$version
folder=$work/dist/$name
problems=()

# The files, their checksums and the zip.
expected="BrennowickInstallCA.wix4.wxi BrennowickInstallCA.wxi OPERATOR-NOTES.txt README.txt SHA256SUMS SamplePackage.wxs brennowick-postbuild.sh x64/BrennowickInstallCA.dll x64/RunAction.exe x86/BrennowickInstallCA.dll x86/RunAction.exe"
actual=$(cd "$folder" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs)
[ "$actual" = "$expected" ] || problems+=("the release holds '$actual', expected '$expected'")
(cd "$folder" && sha256sum --quiet -c SHA256SUMS) || problems+=("sha256sum -c SHA256SUMS fails")
grep -q "^BrennowickInstallCA $version$" "$folder/README.txt" || problems+=("README.txt does not name version $version")
grep -q "commit $(git rev-parse HEAD)" "$folder/README.txt" || problems+=("README.txt does not name the commit")
grep -q "OPERATOR-NOTES.txt" "$folder/README.txt" || problems+=("README.txt does not point to OPERATOR-NOTES.txt")

# The texts stand alone. Their headings follow one numbered outline ("1. Title",
# "1.1 Title", each number one more than the one before, from 1), and the
# reference's contents list names each of its headings.
outline() {  # outline <file>: one line for each heading out of order
    awk '
        /^[0-9]+\. [^ ]/ { top++; sub_ = 0
            if ($1 != top ".") print "heading \"" $0 "\" where " top ". was due"; next }
        /^[0-9]+\.[0-9]+ [^ ]/ { sub_++
            if ($1 != top "." sub_) print "heading \"" $0 "\" where " top "." sub_ " was due"; next }
        /^[0-9]/ { print "a line that starts like a heading but is none: \"" $0 "\"" }
        END { if (!top) print "no numbered headings" }' "$1"
}
for text in README.txt OPERATOR-NOTES.txt; do
    while IFS= read -r line; do
        [ -z "$line" ] || problems+=("$text: $line")
    done <<<"$(outline "$folder/$text")"
done
headings=$(grep -E '^[0-9]+\.([0-9]+)? ' "$folder/OPERATOR-NOTES.txt") || true
contents=$(sed -n '/^Contents$/,/^$/p' "$folder/OPERATOR-NOTES.txt" | grep -E '^ +[0-9]' | sed 's/^ *//') || true
[ "$headings" = "$contents" ] || problems+=("OPERATOR-NOTES.txt: the contents list is not its headings: $(diff <(echo "$contents") <(echo "$headings") | grep '^[<>]' | tr '\n' ' ')")
# No text of the release names a file of the repository's tests, tools or
# demo, nor a test of its suites: a product team has only the zip.
texts=(README.txt OPERATOR-NOTES.txt SamplePackage.wxs BrennowickInstallCA.wxi BrennowickInstallCA.wix4.wxi
       brennowick-postbuild.sh)
repository=$(git ls-files Install/WineTests Install/HostTests Install/Fuzz Install/Benchmarks Install/RunAction/e2e-cases.sh \
                 Install/RunAction/fixtures Install/SamplePackage scripts)
for file in $repository $(grep -E '\.(wxs|sh|cpp|h|md|reg|txt|c)$' <<<"$repository" | xargs -n1 basename | sort -u) \
    WineTests HostTests SamplePackage/ README.md; do
    found=$(cd "$folder" && grep -lwF -- "$file" "${texts[@]}" | xargs) || true
    [ -z "$found" ] || problems+=("$found name the repository's $file")
done
found=$(cd "$folder" && grep -nE 'e2e\.|ctest|Install/|scripts/' "${texts[@]}" | head -3 | tr '\n' ' ') || true
[ -z "$found" ] || problems+=("the release's texts name the repository's tests: $found")

# The reference names every export of the DLL and every property of the
# include (the ones it defines, sets, formats into a value or tests in a
# condition); the properties the library reads or publishes follow below,
# from the running DLL.
reference=$folder/OPERATOR-NOTES.txt
named() {  # named <what> <name>...: each name in the reference as a word
    local what=$1 name
    shift
    for name in "$@"; do
        grep -qw -- "$name" "$reference" || problems+=("OPERATOR-NOTES.txt leaves out $what $name")
    done
}
exports=$(i686-w64-mingw32-objdump -p "$folder/x86/BrennowickInstallCA.dll" \
          | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p') || true
[ -n "$exports" ] || problems+=("no exports found in x86/BrennowickInstallCA.dll")
named "the export" $exports
include_names() {  # the include's property names, one a line
    local wxi=$1 xpath
    xpath() { xmllint --xpath "$1" "$wxi" 2>/dev/null; echo; }
    {
        xpath '//*[local-name()="Property"]/@Id | //*[local-name()="CustomAction"]/@Property' \
            | sed -nE 's/^ *(Id|Property)="([^"]*)"$/\2/p'
        xpath '//*[local-name()="CustomAction"]/@Value' | grep -oE '\[[A-Za-z_][A-Za-z0-9_.]*\]' | tr -d '[]'
        xpath '//*[local-name()="Custom"]/text()' | sed -E 's/&(lt|gt|amp);/ /g; s/&quot;/"/g; s/"[^"]*"//g' | grep -oE '[A-Za-z_][A-Za-z0-9_]*' \
            | grep -vxE 'NOT|AND|OR|XOR|EQV|IMP'
    } | sort -u
}
include_properties=$(include_names "$folder/BrennowickInstallCA.wxi") || true
[ -n "$include_properties" ] || problems+=("no properties found in the release's include")
named "the include's property" $include_properties
# The WiX 4 include of the release against its WiX 3 include.
check=$(Install/BrennowickInstallCA/wix4/check-wix4-include.sh "$folder/BrennowickInstallCA.wxi" \
        "$folder/BrennowickInstallCA.wix4.wxi" 2>&1) || problems+=("the release's WiX 4 include: $check")

mkdir -p "$work/unzipped"
(cd "$work/unzipped" && unzip -q "$work/dist/$name.zip") || problems+=("unzip cannot read $name.zip")
diff -r "$folder" "$work/unzipped/$name" >/dev/null || problems+=("$name.zip does not hold the folder's files")

# Version resources and signatures.
for arch in x86 x64; do
    windres=$([ $arch = x86 ] && echo i686 || echo x86_64)-w64-mingw32-windres
    for binary in "$folder/$arch"/*; do
        file=$arch/$(basename "$binary")
        resource=$("$windres" -i "$binary" -O rc 2>&1) || problems+=("$windres cannot read $file: $resource")
        numbers=$(echo "$version.0.0.0" | cut -d. -f1-4 | sed 's/\./, /g')
        for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" "\"FileVersion\", \"$version\"" \
                    "\"ProductVersion\", \"$version\"" "\"OriginalFilename\", \"$(basename "$binary")\""; do
            grep -qF "$line" <<<"$resource" || problems+=("$file: version resource lacks $line")
        done
        report=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$binary" 2>&1) \
            && grep -q "^Signature verification: ok" <<<"$report" \
            && grep -q "Subject: /CN=Brennowick throwaway test signer" <<<"$report" \
            || problems+=("$file: the signature does not verify: $(grep -i -e fail -e error -e mismatch <<<"$report" | head -3 | tr "\n" " ")")
        grep -q "Message digest algorithm *: SHA256" <<<"$report" || problems+=("$file: not signed with SHA-256")
        # Signing adds the signature and nothing else: without it, the bytes are the build's.
        osslsigncode remove-signature -in "$binary" -out "$work/unsigned" >/dev/null 2>&1 \
            && cmp -s "$work/unsigned" "build/mingw-$arch/Install/BrennowickInstallCA/$(basename "$binary")" \
            || problems+=("$file: without its signature it differs from the file that was built")
        rm -f "$work/unsigned"
        # The check catches a changed byte: the same verification of a copy with one byte of code changed fails.
        cp "$binary" "$work/changed"
        printf 'X' | dd of="$work/changed" bs=1 seek=1100 conv=notrunc 2>/dev/null
        if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/changed" >/dev/null 2>&1; then
            problems+=("$file: a copy with a changed byte still verifies")
        fi
    done
done

# What the post-build step sets in a package: the two actions' types, the
# ActionText rows and SecureCustomProperties, one a line.
postbuilt_tables() {
    { msiinfo export "$1" CustomAction | awk -F'\t' '$1 == "RestoreMachineState" || $1 == "ForgetMachineState" { print $1 "=" $2 }'
      msiinfo export "$1" ActionText | tail -n +4 | cut -f1,3 | sed 's/\t/ /'
      msiinfo export "$1" Property | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }'; } | tr -d '\r' | LC_ALL=C sort
}
library_secure='APPPOOL_ACTION;BRENNOWICK_TOOL_FAILURES;BRENNOWICK_TOOL_TIMEOUT;BRENNOWICK_GRANTS_WITH_CACLS;BRENNOWICK_NO_SERVICE_START;BRENNOWICK_POOL_CREATED_LATER'
postbuilt_tables_expected() {  # <SecureCustomProperties>
    { printf '%s\n' ForgetMachineState=3649 RestoreMachineState=3393 "$1"
      printf '%s [1]\n' ConfigureASPNETOnIIS ConfigureASPNETOnIIS64 ConfigureSecurity RestoreMachineState SaveMachineState \
          StartRequiredServices; } | LC_ALL=C sort
}

# The sample package, built as README.txt says, from the zip unpacked into an
# empty folder: wixl runs there on the release's files alone, with the
# README's own command line for each platform, and each package carries the
# signed DLL of its platform as it is.
sample=$work/sample
mkdir "$sample"
unpacked=$sample/$name
(cd "$sample" && unzip -q "$work/dist/$name.zip") || problems+=("unzip cannot read $name.zip into $sample")
for arch in x86 x64; do
    command=$(grep -E "^ +wixl .* -o Sample-$arch\.msi SamplePackage\.wxs$" "$unpacked/README.txt" | head -n 1) || true
    if [ -z "$command" ]; then
        problems+=("README.txt has no wixl command line that builds Sample-$arch.msi")
        continue
    fi
    read -r -a words <<<"$command"
    if (cd "$unpacked" && "${words[@]}") >"$work/wixl-$arch.log" 2>&1; then
        (cd "$unpacked" && msiinfo extract "Sample-$arch.msi" Binary.BrennowickInstallCA >"$work/carried-$arch.dll" 2>/dev/null) &&
            cmp -s "$work/carried-$arch.dll" "$folder/$arch/BrennowickInstallCA.dll" ||
            problems+=("Sample-$arch.msi does not carry the signed $arch DLL as it is")
    else
        problems+=("README.txt's command does not build Sample-$arch.msi: $command: $(tr '\n' ' ' <"$work/wixl-$arch.log")")
        continue
    fi
    # README.txt's post-build step gives the package what wixl leaves out:
    # the rollback and commit types, the library's ActionText rows and
    # properties in SecureCustomProperties.
    postbuild=$(grep -E "^ +bash brennowick-postbuild\.sh Sample-$arch\.msi$" "$unpacked/README.txt" | head -n 1) || true
    read -r -a words <<<"$postbuild"
    if [ -z "$postbuild" ]; then
        problems+=("README.txt has no post-build command line for Sample-$arch.msi")
    elif ! (cd "$unpacked" && "${words[@]}") >"$work/postbuild-$arch.log" 2>&1; then
        problems+=("README.txt's post-build step fails on Sample-$arch.msi: $(tr '\n' ' ' <"$work/postbuild-$arch.log")")
    else
        postbuilt=$(postbuilt_tables "$unpacked/Sample-$arch.msi")
        [ "$postbuilt" = "$(postbuilt_tables_expected "$library_secure")" ] ||
            problems+=("Sample-$arch.msi after the post-build step: $postbuilt")
    fi
done
# A package with a SecureCustomProperties of its own keeps it, the library's
# properties after it; a second run changes nothing.
sed 's|</Product>|<Property Id="SecureCustomProperties" Value="OWN_SETTING;BRENNOWICK_TOOL_FAILURES" /></Product>|' \
    "$unpacked/SamplePackage.wxs" >"$unpacked/OwnSecure.wxs"
if ! (cd "$unpacked" && wixl -D BrennowickInstallCADll=x86/BrennowickInstallCA.dll -o OwnSecure.msi OwnSecure.wxs &&
      bash brennowick-postbuild.sh OwnSecure.msi && bash brennowick-postbuild.sh OwnSecure.msi) >"$work/own-secure.log" 2>&1; then
    problems+=("the post-build step on a package with its own SecureCustomProperties: $(tr '\n' ' ' <"$work/own-secure.log")")
else
    postbuilt=$(postbuilt_tables "$unpacked/OwnSecure.msi")
    [ "$postbuilt" = "$(postbuilt_tables_expected "OWN_SETTING;BRENNOWICK_TOOL_FAILURES;${library_secure/BRENNOWICK_TOOL_FAILURES;/}")" ] ||
        problems+=("a package with its own SecureCustomProperties after the post-build step: $postbuilt")
fi
rm -f "$unpacked/OwnSecure.wxs" "$unpacked/OwnSecure.msi"

# The test machine as the reference prepares it: its .reg file (IIS 10 in both
# registry views), and the same keys removed again.
iis_reg=$work/iis10.reg no_iis_reg=$work/no-iis.reg
awk '/^4\.3 /{ inside = 1 } inside && /^  Windows Registry Editor/{ copying = 1 }
     copying && /^[^ ]/ && NF { exit }
     copying { sub(/^  /, ""); print }' "$unpacked/OPERATOR-NOTES.txt" | sed '/^The configuration actions/,$d' >"$iis_reg"
grep -q 'Wow6432Node\\Microsoft\\InetStp\]' "$iis_reg" && grep -q '^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\InetStp\]' "$iis_reg" \
    || problems+=("OPERATOR-NOTES.txt, 4.3: no .reg file for both registry views")
{
    printf 'Windows Registry Editor Version 5.00\n\n'
    grep -oE 'HKEY_LOCAL_MACHINE\\SOFTWARE\\(Wow6432Node\\)?Microsoft\\InetStp\]' "$iis_reg" | sort -u | sed 's/^/[-/; s/$/\n/' || true
} >"$no_iis_reg"

# The sample installed in the prefix: under IIS 10 its configuration actions
# run (and the include leaves out nothing); without IIS its launch condition
# stops the installation before any of the library's actions.
sample_installs() {  # sample_installs <arch> <prefix>
    local arch=$1 package=$unpacked/Sample-$1.msi logs=$work/sample-$1 status product text needle
    [ -f "$package" ] || return 0
    product=$(msiinfo export "$package" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p') || true
    # Wine's own output of each run (its errors) is kept beside the run's log
    # and quoted when the run fails.
    export WINEPREFIX=$2 WINEDEBUG=-all,err+all
    wine 60 /usr/lib/wine/wine64 regedit /S "Z:${iis_reg//\//\\}" >"$logs.iis.wine.log" 2>&1 \
        || problems+=("[$arch] regedit cannot import $iis_reg$(wine_said "$logs.iis.wine.log")")
    status=0
    wine 300 /usr/lib/wine/wine64 "$msiexec" /i "Z:${package//\//\\}" /qn /l*v "Z:${logs//\//\\}.install.log" \
        >"$logs.install.wine.log" 2>&1 || status=$?
    text=$(iconv -f CP1252 -t UTF-8 "$logs.install.log" 2>/dev/null | tr -d '\r') || true
    [ $status -eq 0 ] || problems+=("[$arch] msiexec /i Sample-$arch.msi under IIS 10: exit code $(wine_status $status 0 "$logs.install.wine.log") (log $logs.install.log)")
    for needle in 'Action start [0-9:]*: ConfigureSecurity\.' 'Brennowick Sample\\web\.config": ' \
        'Action start [0-9:]*: ConfigureASPNETOnIIS64\.' '^Setting IIS process to 64-bit\.\.\.$' '^Completed\.$' \
        'Action start [0-9:]*: StartRequiredServices\.' '^Launch Quorvane Authentication Service 9 '; do
        grep -q -- "$needle" <<<"$text" || problems+=("[$arch] Sample-$arch.msi under IIS 10: the install log lacks /$needle/")
    done
    # The commit action dropped the record of the machine's state.
    ! compgen -G "$2/drive_c/windows/Installer/*.brennowick-state" >/dev/null \
        || problems+=("[$arch] Sample-$arch.msi under IIS 10: a record of the machine's state was left in the Installer folder")
    ! grep -q '^Property(S): BRENNOWICK_SKIPPED = ' <<<"$text" \
        || problems+=("[$arch] Sample-$arch.msi under IIS 10: $(grep '^Property(S): BRENNOWICK_SKIPPED = ' <<<"$text")")
    status=0
    wine 300 /usr/lib/wine/wine64 "$msiexec" /x "$product" /qn >"$logs.remove.wine.log" 2>&1 || status=$?
    [ $status -eq 0 ] || problems+=("[$arch] msiexec /x $product: exit code $(wine_status $status 0 "$logs.remove.wine.log")")
    wine 60 /usr/lib/wine/wine64 regedit /S "Z:${no_iis_reg//\//\\}" >"$logs.no-iis.wine.log" 2>&1 \
        || problems+=("[$arch] regedit cannot import $no_iis_reg$(wine_said "$logs.no-iis.wine.log")")
    status=0
    wine 300 /usr/lib/wine/wine64 "$msiexec" /i "Z:${package//\//\\}" /qn /l*v "Z:${logs//\//\\}.refused.log" \
        >"$logs.refused.wine.log" 2>&1 || status=$?
    text=$(iconv -f CP1252 -t UTF-8 "$logs.refused.log" 2>/dev/null | tr -d '\r') || true
    if [ $status -ne 67 ] || ! grep -q '^Action ended [0-9:]*: LaunchConditions\. Return value 0\.$' <<<"$text" \
        || grep -q 'Action start [0-9:]*: InitializeProperties\.' <<<"$text"; then
        problems+=("[$arch] Sample-$arch.msi without IIS: exit code $(wine_status $status 67 "$logs.refused.wine.log"), expected 1603 (67) from its launch condition before any action of the library (log $logs.refused.log)")
    fi
    [ ${#problems[@]} -ne 0 ] || echo "test-release: Sample-$arch.msi from the unpacked zip: configured under IIS 10, refused without IIS"
}

# The properties the library reads and publishes, none left out of the
# reference: those the release's DLL sets when RunAction runs each of its
# exports (a dry run, no answer to messages, InitializeProperties also in
# removal mode), and those the library's source names as literals in the
# installer's style or passes to the session's property functions.
library_properties() {  # library_properties <prefix>: names, one a line
    local export out
    export WINEPREFIX=$1 WINEDEBUG=-all
    {
        for export in $exports "InitializeProperties REMOVE=ALL"; do
            out=$work/properties-${export// /_}.out
            # shellcheck disable=SC2086 # an export and its properties
            wine 300 /usr/lib/wine/wine64 "$folder/x64/RunAction.exe" --dry-run --answer 0 $export >"$out" 2>&1 || true
            tr -d '\r' <"$out" | grep -q '^result: ' || problems+=("RunAction --dry-run $export ran to no result: $(tr '\n' ' ' <"$out")")
            tr -d '\r' <"$out" | sed -n 's/^set: \([^ ]*\) = .*/\1/p'
        done
        # (NO_ACCESS_CONTROL is a flag of an access list's text, not a property.)
        git grep -hoE 'u"[A-Z][A-Z0-9]*(_[A-Z0-9]+)+"' -- Install/BrennowickInstallCA | sed 's/^u"//; s/"$//' \
            | grep -vx 'NO_ACCESS_CONTROL' || true
        git grep -hoE '(Get|Set)InstallerProperty\([A-Za-z]+, u"[A-Za-z0-9_]+"|MsiSetPropertyW\([A-Za-z]+, u"[A-Za-z0-9_]+"' \
            -- Install/BrennowickInstallCA | sed 's/.*u"//; s/"$//' || true
    } | sort -u
}

# The signed binaries in Wine's installer engine: the IisPresence cases
# (FindIIS, CheckIfIIS7) against each signed DLL, then the signed RunAction.exe
# running FindIIS with the signed DLL beside it.
wine_label=test-release
# shellcheck source=wine-command.sh
source scripts/wine-command.sh
for arch in x86 x64; do
    tree=build/mingw-$arch
    driver=$tree/Install/WineTests/BrennowickE2E.exe
    if [ ! -f "$driver" ] || [ ! -f "$tree/Install/WineTests/Session.msi" ]; then
        { cmake --preset "mingw-$arch" && cmake --build "$tree" --target BrennowickE2E; } >"$work/driver-$arch.log" 2>&1 \
            || fail "cannot build the end-to-end driver in $tree (see $work/driver-$arch.log)"
    fi
    # The driver keeps its state beside itself (the recorder's log, the
    # stand-ins a case copies there, e2e-logs/), and the tree's own suite may
    # run it at the same time: the release's run takes a copy of its own.
    own=$work/driver-$arch
    mkdir -p "$own"
    cp "$driver" "$tree/Install/WineTests/Session.msi" "$tree/Install/WineTests/BrennowickRecorder.exe" "$own/" \
        || fail "cannot copy the end-to-end driver of $tree to $own"
    driver=$own/BrennowickE2E.exe
    prefix=$work/prefix-$arch
    run=Install/WineTests/run-e2e.sh
    if "$run" prefix $arch "$prefix" >"$work/wine-$arch.log" 2>&1 &&
        "$run" family $arch "$prefix" "$driver" "$folder/$arch/BrennowickInstallCA.dll" IisPresence >>"$work/wine-$arch.log" 2>&1; then
        echo "test-release: signed $arch DLL in Wine: $(grep -c '^ok' "$work/wine-$arch.log") IisPresence cases passed"
    else
        problems+=("the signed $arch DLL failed in Wine: $(grep -v '^ok' "$work/wine-$arch.log" | tail -5 | tr "\n" " ")")
    fi
    # Output through a file: Wine's services inherit it and live on with the prefix.
    build=$arch status=0
    WINEPREFIX=$prefix WINEDEBUG=-all wine 300 /usr/lib/wine/wine64 "$folder/$arch/RunAction.exe" FindIIS \
        >"$work/runaction-$arch.out" 2>&1 || status=$?
    output=$(tr -d '\r' <"$work/runaction-$arch.out")
    if [ $status -eq 0 ] && [ "$output" = $'mode: immediate, as the package runs FindIIS\nset: IIS_FOUND = 0\nresult: 0' ]; then
        echo "test-release: signed $arch RunAction.exe in Wine: FindIIS ran, IIS_FOUND = 0"
    else
        problems+=("the signed $arch RunAction.exe FindIIS: exit code $status, output: $(tr "\n" " " <<<"$output")")
    fi
    sample_installs $arch "$prefix"
    if [ $arch = x64 ]; then
        # Into a file, not a command substitution: its problems count.
        library_properties "$prefix" >"$work/properties"
        properties=$(cat "$work/properties")
        [ -n "$properties" ] || problems+=("no properties of the library found")
        named "the library's property" $properties
        echo "test-release: OPERATOR-NOTES.txt names the $(wc -w <<<"$exports $include_properties $properties") exports and properties of the DLL and the include"
    fi
    "$run" cleanup $arch "$prefix" >/dev/null 2>&1 || true
done

if ((${#problems[@]})); then
    printf 'test-release: %s\n' "${problems[@]}" >&2
    fail "${#problems[@]} problems in the signed release $folder"
fi
echo "test-release: passed: $name signed, verified, checksummed, zipped; the signed binaries run FindIIS in Wine; the sample package builds from the unpacked zip and installs"
