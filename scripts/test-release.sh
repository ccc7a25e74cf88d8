#!/usr/bin/env bash
# The release's test: makes a throwaway self-signed code-signing certificate,
# makes a signed release with it (scripts/release.sh --skip-tests --sign, into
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
# scripts/test.sh runs it after the suites; it builds the end-to-end driver in
# build/mingw-<arch> when that tree lacks it.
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

scripts/release.sh --skip-tests --sign "$work/signer.pfx" --password-file "$work/password" --out "$work/dist" \
    || fail "scripts/release.sh --sign"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/mingw-x86/CMakeCache.txt)
name=BrennowickInstallCA-$version
folder=$work/dist/$name
problems=()

# The files, their checksums and the zip.
expected="BrennowickInstallCA.wix4.wxi BrennowickInstallCA.wxi OPERATOR-NOTES.txt README.txt SHA256SUMS x64/BrennowickInstallCA.dll x64/RunAction.exe x86/BrennowickInstallCA.dll x86/RunAction.exe"
actual=$(cd "$folder" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs)
[ "$actual" = "$expected" ] || problems+=("the release holds '$actual', expected '$expected'")
(cd "$folder" && sha256sum --quiet -c SHA256SUMS) || problems+=("sha256sum -c SHA256SUMS fails")
grep -q "^BrennowickInstallCA $version$" "$folder/README.txt" || problems+=("README.txt does not name version $version")
grep -q "commit $(git rev-parse HEAD)" "$folder/README.txt" || problems+=("README.txt does not name the commit")
grep -q "OPERATOR-NOTES.txt" "$folder/README.txt" || problems+=("README.txt does not point to OPERATOR-NOTES.txt")

# The operator notes: each section whole, as the README has it (its heading, a
# line from its middle, its last line), so an operator needs nothing else.
for heading in "### What a package must provide" "#### Values taken from the machine" "## Security notes"; do
    section=$(awk -v heading="$heading" '
        function level(line) { match(line, /^#+/); return RLENGTH }
        inside && /^#+ / && level($0) <= depth { exit }
        $0 == heading { inside = 1; depth = level($0) }
        inside && NF { last = $0 }
        END { print last }' README.md)
    grep -qxF -- "$heading" "$folder/OPERATOR-NOTES.txt" || problems+=("OPERATOR-NOTES.txt lacks the section \"$heading\"")
    grep -qxF -- "$section" "$folder/OPERATOR-NOTES.txt" || problems+=("OPERATOR-NOTES.txt lacks the end of \"$heading\": $section")
done
for line in 'USERS is empty; using "Users", the name of S-1-5-32-545' \
    'IS_OS_64BIT is not readable in a deferred action; using "1", since Windows is 64-bit' \
    'For the team that ships the product; whether to ship these rights is its decision.'; do
    grep -qF -- "$line" "$folder/OPERATOR-NOTES.txt" || problems+=("OPERATOR-NOTES.txt lacks: $line")
done
grep -q 'INSTALLDIR' "$folder/OPERATOR-NOTES.txt" || problems+=("OPERATOR-NOTES.txt does not name INSTALLDIR")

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
            && cmp -s "$work/unsigned" "build/release/mingw-$arch/Install/BrennowickInstallCA/$(basename "$binary")" \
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

# A package built as README.txt says: the include and the signed x86 DLL, which
# the package must carry as it is.
cat >"$work/Package.wxs" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="7C2E94B1-3A5D-4F60-8B17-E49D0C6A25F3" Name="Release test" Language="1033" Version="1.0.0"
           Manufacturer="Brennowick" UpgradeCode="5B81D3E7-0C4A-4E29-A6F5-19D7C2B80E64">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder"><Directory Id="INSTALLDIR" Name="Release test" /></Directory>
    </Directory>
    <Feature Id="Main" Level="1" />
    <?include dist/$name/BrennowickInstallCA.wxi?>
  </Product>
</Wix>
EOF
if (cd "$work" && wixl -D BrennowickInstallCADll="dist/$name/x86/BrennowickInstallCA.dll" -o Package.msi Package.wxs) \
    >"$work/wixl.log" 2>&1; then
    (cd "$work" && msiinfo extract Package.msi Binary.BrennowickInstallCA >carried.dll 2>/dev/null) &&
        cmp -s "$work/carried.dll" "$folder/x86/BrennowickInstallCA.dll" ||
        problems+=("the package built with the include does not carry the signed DLL as it is")
else
    problems+=("wixl cannot build a package with the release's include: $(tr '\n' ' ' <"$work/wixl.log")")
fi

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
    "$run" cleanup $arch "$prefix" >/dev/null 2>&1 || true
done

if ((${#problems[@]})); then
    printf 'test-release: %s\n' "${problems[@]}" >&2
    fail "${#problems[@]} problems in the signed release $folder"
fi
echo "test-release: passed: $name signed, verified, checksummed, zipped; the signed binaries run FindIIS in Wine"
