#!/usr/bin/env bash
# Makes a release for product teams: builds both DLLs and RunAction from clean
# build folders (build/release/), runs every test unless --skip-tests, and
# writes dist/BrennowickInstallCA-<version>/ (x86/ and x64/ with the DLL and
# RunAction.exe, the WiX 3 and WiX 4 includes, README.txt, OPERATOR-NOTES.txt
# made from the README's sections, SHA256SUMS) and a zip of it.
# With --sign, every .dll and .exe gets an Authenticode signature (SHA-256)
# before the checksums are made.
#
# The same commit gives the same bytes: the binaries carry no time or path,
# and every time stored in the zip or in a signature is the commit's.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
repo=$PWD

usage() {
    cat <<'EOF'
usage: scripts/release.sh [--skip-tests] [--sign CERT.pfx [--password-file FILE] [--timestamp-url URL]] [--out DIR]
  --skip-tests          do not run scripts/test.sh first
  --sign CERT.pfx       sign every .dll and .exe with this PKCS#12 certificate and key (osslsigncode, SHA-256)
  --password-file FILE  the certificate's password, on the file's first line
  --timestamp-url URL   an RFC 3161 time-stamping server that countersigns each signature
  --out DIR             where the release folder and the zip go (default: dist in the checkout)
EOF
}
fail() {
    echo "release: FAILED: $*" >&2
    exit 1
}

skip_tests=0 certificate="" password_file="" timestamp_url="" out=dist
while (($#)); do
    case $1 in
        --skip-tests) skip_tests=1 ;;
        --sign | --password-file | --timestamp-url | --out)
            (($# >= 2)) || { usage >&2; fail "$1 needs a value"; }
            # Paths are the caller's, taken from where the script was started.
            path=$2
            [ "$1" = --timestamp-url ] || [ "${path:0:1}" = / ] || path=$caller/$path
            case $1 in
                --sign) certificate=$path ;;
                --password-file) password_file=$path ;;
                --timestamp-url) timestamp_url=$path ;;
                --out) out=$path ;;
            esac
            shift
            ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; fail "unknown argument '$1'" ;;
    esac
    shift
done
if [ -z "$certificate" ] && { [ -n "$password_file" ] || [ -n "$timestamp_url" ]; }; then
    fail "--password-file and --timestamp-url go with --sign CERT.pfx"
fi
[ -z "$certificate" ] || [ -r "$certificate" ] || fail "cannot read the certificate $certificate"
[ -z "$password_file" ] || [ -r "$password_file" ] || fail "cannot read the password file $password_file"

# What the release is made from: the commit, and its time for everything that stores one.
dirty=""
commit=$(git rev-parse HEAD 2>/dev/null) || fail "not a git checkout: the release names the commit it was built from"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release: warning: the tree has uncommitted changes; README.txt says so" >&2
    dirty=$'\nThe tree had changes not committed: these files are not exactly that commit\'s.'
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}
commit_date=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')

scripts/setup.sh >/dev/null || fail "scripts/setup.sh could not prepare the machine"
if ((!skip_tests)); then
    scripts/test.sh || fail "the tests failed (scripts/test.sh); no release was made"
fi

# Clean build folders of the release's own.
builds=build/release
rm -rf "$builds"
for arch in x86 x64; do
    log=$builds/mingw-$arch.log
    mkdir -p "$builds"
    cmake --preset "mingw-$arch" -B "$builds/mingw-$arch" >"$log" 2>&1 \
        || fail "cmake --preset mingw-$arch (see $log)"
    cmake --build "$builds/mingw-$arch" --target BrennowickInstallCA RunAction BrennowickWix4Include >>"$log" 2>&1 \
        || fail "cmake --build $builds/mingw-$arch (see $log)"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$builds/mingw-x86/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $builds/mingw-x86/CMakeCache.txt"

name=BrennowickInstallCA-$version
mkdir -p "$out"
out=$(cd "$out" && pwd)
folder=$out/$name
rm -rf "$folder" "$folder.zip"
# A release that stops half-way (a signing that fails) leaves nothing behind.
trap 'rm -rf "$folder" "$folder.zip"' EXIT
for arch in x86 x64; do
    mkdir -p "$folder/$arch"
    for file in BrennowickInstallCA.dll RunAction.exe; do
        cp "$builds/mingw-$arch/Install/BrennowickInstallCA/$file" "$folder/$arch/$file"
    done
done
cp Install/BrennowickInstallCA/BrennowickInstallCA.wxi "$folder/"
# Made by the release's own build from the WiX 3 include (wix4/ToWix4.xslt).
cp "$builds/mingw-x86/Install/BrennowickInstallCA/BrennowickInstallCA.wix4.wxi" "$folder/"

# What an operator with only the zip needs, taken from the README section by
# section: each from its heading to the next heading of its level or above.
readme_section() {
    awk -v heading="$1" '
        function level(line) { match(line, /^#+/); return RLENGTH }
        inside && /^#+ / && level($0) <= depth { exit }
        $0 == heading { inside = 1; depth = level($0) }
        inside { print }' README.md
}
notes=("### What a package must provide" "#### Values taken from the machine" "## Security notes")
{
    echo "BrennowickInstallCA $version: notes for package authors and server operators"
    echo "(from the project's README at commit $commit)"
    for heading in "${notes[@]}"; do
        section=$(readme_section "$heading")
        [ -n "$section" ] || fail "README.md has no section \"$heading\" for OPERATOR-NOTES.txt"
        printf '\n%s\n' "$section"
    done
} >"$folder/OPERATOR-NOTES.txt"

signed="not signed"
if [ -n "$certificate" ]; then
    sign=(osslsigncode sign -pkcs12 "$certificate" -h sha256 -n "Brennowick setup custom actions"
          -time "$SOURCE_DATE_EPOCH")
    [ -z "$password_file" ] || sign+=(-readpass "$password_file")
    [ -z "$timestamp_url" ] || sign+=(-ts "$timestamp_url")
    for binary in "$folder"/x86/* "$folder"/x64/*; do
        "${sign[@]}" -in "$binary" -out "$binary.signed" >"$builds/sign.log" 2>&1 \
            || { cat "$builds/sign.log" >&2; fail "osslsigncode could not sign ${binary#"$folder"/}"; }
        mv "$binary.signed" "$binary"
    done
    password=(-passin pass:)
    [ -z "$password_file" ] || password=(-passin "file:$password_file")
    subject=$(openssl pkcs12 -in "$certificate" -nokeys -clcerts "${password[@]}" 2>/dev/null \
              | openssl x509 -noout -subject -nameopt oneline 2>/dev/null | sed 's/^subject= *//')
    signed="signed with Authenticode (SHA-256) by ${subject:-the certificate given}"
    [ -z "$timestamp_url" ] || signed="$signed, time-stamped by $timestamp_url"
fi

cat >"$folder/README.txt" <<EOF
BrennowickInstallCA $version
Built from commit $commit ($commit_date).$dirty
Binaries $signed.

The custom actions of the Brennowick web application's setup package: nine
exported actions that detect IIS and ASP.NET, publish paths and localized
account names as installer properties, and configure the machine by running
APPCMD, cacls and net start.

Files
  x86/BrennowickInstallCA.dll  the custom-action DLL for 32-bit packages (the product build)
  x64/BrennowickInstallCA.dll  the same actions for 64-bit packages
  x86/RunAction.exe            runs or previews one action of the DLL beside it on a machine,
  x64/RunAction.exe              in a real installer session (RunAction --help; --dry-run starts nothing)
  BrennowickInstallCA.wxi      WiX include that wires every action into a package (WiX 3, wixl)
  BrennowickInstallCA.wix4.wxi the same wiring for WiX 4, 5 and 6 (made from the one above)
  OPERATOR-NOTES.txt           what a package must provide, the log lines that say where a
                                 value came from, and the security notes
  SHA256SUMS                   SHA-256 of every other file: sha256sum -c SHA256SUMS

How a package uses them
  Put the include inside the package's Product element (WiX 3, wixl), or the
  WiX 4 include inside its Package element (WiX 4 and later), with the path
  relative to the including file, and give the path of the DLL for the
  package's platform in the preprocessor variable BrennowickInstallCADll:

    <?include path/to/BrennowickInstallCA.wxi?>
    <?include path/to/BrennowickInstallCA.wix4.wxi?>   (WiX 4 and later)

    wixl -D BrennowickInstallCADll=path/to/x86/BrennowickInstallCA.dll -o Package.msi Package.wxs
    candle -dBrennowickInstallCADll=path\\to\\x86\\BrennowickInstallCA.dll Package.wxs   (WiX 3)
    wix build -d BrennowickInstallCADll=path\\to\\x86\\BrennowickInstallCA.dll -o Package.msi Package.wxs

  OPERATOR-NOTES.txt and the include's comments say what the package must
  provide (per-machine, a directory INSTALLDIR, free sequence numbers, the IIS
  pool the pool action changes) and what it may override. The DLL goes into
  the package's Binary table: it runs during the installation and is not
  installed on the machine. RunAction.exe is
  not part of a package: copy it with the DLL to a machine to see what an action
  would do there before installing (RunAction --dry-run ...).

OPERATOR-NOTES.txt says which rights the actions grant, which inputs they
refuse, which log lines name a value taken from the machine, and what stays on
the machine after a removal.
EOF

# Fixed permissions and times, so that the checksums' file and the zip are the same for the same commit.
find "$folder" -type d -exec chmod 755 {} +
find "$folder" -type f -exec chmod 644 {} +
(cd "$folder" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum >SHA256SUMS)
chmod 644 "$folder/SHA256SUMS"
find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$out" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$name.zip") || fail "zip could not write $out/$name.zip"
touch -d "@$SOURCE_DATE_EPOCH" "$folder.zip"
trap - EXIT

echo "release: ${folder#"$repo"/}/ and ${folder#"$repo"/}.zip, version $version, commit $commit, $signed"
sed 's/^/  /' "$folder/SHA256SUMS"
