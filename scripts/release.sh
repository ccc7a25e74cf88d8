#!/usr/bin/env bash
# Makes a release for product teams: builds both DLLs and RunAction from clean
# build folders (build/release/), runs every test unless --skip-tests, and
# writes dist/BrennowickInstallCA-<version>/ (x86/ and x64/ with the DLL and
# RunAction.exe, the WiX 3 and WiX 4 includes, and from Install/Release/ the
# quick start README.txt, the reference OPERATOR-NOTES.txt and the sample
# package SamplePackage.wxs with brennowick-postbuild.sh, which a wixl user
# runs on a built package; SHA256SUMS) and a zip of it.
# With --sign, every .dll and .exe gets an Authenticode signature (SHA-256)
# before the checksums are made. With --from-trees the binaries come from the
# build trees of the mingw presets (build/mingw-x86, build/mingw-x64), brought
# up to date, instead of clean folders: for the release's test, which runs
# after those trees are built, and whose reproducible.<build> tests build the
# same sources once more in another folder and compare the bytes.
#
# The same commit gives the same bytes: the binaries carry no time or path,
# and every time stored in the zip or in a signature is the commit's.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
repo=$PWD

usage() {
    cat <<'EOF'
usage: scripts/release.sh [--skip-tests] [--from-trees] [--sign CERT.pfx [--password-file FILE] [--timestamp-url URL]] [--out DIR]
  --skip-tests          do not run scripts/test.sh first
  --from-trees          take the binaries of build/mingw-x86 and build/mingw-x64 (built when out of date)
                        instead of building them in clean folders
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

skip_tests=0 from_trees=0 certificate="" password_file="" timestamp_url="" out=dist
while (($#)); do
    case $1 in
        --skip-tests) skip_tests=1 ;;
        --from-trees) from_trees=1 ;;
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

# Clean build folders of the release's own, or the presets' trees as they are.
logs=build/release
builds=$logs
((!from_trees)) || builds=build
rm -rf "$logs"
for arch in x86 x64; do
    log=$logs/mingw-$arch.log
    mkdir -p "$logs"
    if ((!from_trees)) || [ ! -f "$builds/mingw-$arch/CMakeCache.txt" ]; then
        cmake --preset "mingw-$arch" -B "$builds/mingw-$arch" >"$log" 2>&1 \
            || fail "cmake --preset mingw-$arch (see $log)"
    fi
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

# The release's own texts and sample package (Install/Release/), whole: they
# name only files of the release. README.txt and OPERATOR-NOTES.txt get a
# header with the version; the rest follows as it is.
release_texts=Install/Release
cp "$release_texts/SamplePackage.wxs" "$folder/"
cp "$release_texts/brennowick-postbuild.sh" "$folder/"
{
    echo "BrennowickInstallCA $version"
    echo
    cat "$release_texts/OPERATOR-NOTES.txt"
} >"$folder/OPERATOR-NOTES.txt"

signed="not signed"
if [ -n "$certificate" ]; then
    sign=(osslsigncode sign -pkcs12 "$certificate" -h sha256 -n "Brennowick setup custom actions"
          -time "$SOURCE_DATE_EPOCH")
    [ -z "$password_file" ] || sign+=(-readpass "$password_file")
    [ -z "$timestamp_url" ] || sign+=(-ts "$timestamp_url")
    for binary in "$folder"/x86/* "$folder"/x64/*; do
        "${sign[@]}" -in "$binary" -out "$binary.signed" >"$logs/sign.log" 2>&1 \
            || { cat "$logs/sign.log" >&2; fail "osslsigncode could not sign ${binary#"$folder"/}"; }
        mv "$binary.signed" "$binary"
    done
    password=(-passin pass:)
    [ -z "$password_file" ] || password=(-passin "file:$password_file")
    subject=$(openssl pkcs12 -in "$certificate" -nokeys -clcerts "${password[@]}" 2>/dev/null \
              | openssl x509 -noout -subject -nameopt oneline 2>/dev/null | sed 's/^subject= *//')
    signed="signed with Authenticode (SHA-256) by ${subject:-the certificate given}"
    [ -z "$timestamp_url" ] || signed="$signed, time-stamped by $timestamp_url"
fi

{
    cat <<EOF
BrennowickInstallCA $version
Built from commit $commit ($commit_date).$dirty
Binaries $signed.

EOF
    cat "$release_texts/README.txt"
} >"$folder/README.txt"

# Fixed permissions and times, so that the checksums' file and the zip are the same for the same commit.
find "$folder" -type d -exec chmod 755 {} +
find "$folder" -type f -exec chmod 644 {} +
chmod 755 "$folder/brennowick-postbuild.sh"
(cd "$folder" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum >SHA256SUMS)
chmod 644 "$folder/SHA256SUMS"
find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$out" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$name.zip") || fail "zip could not write $out/$name.zip"
touch -d "@$SOURCE_DATE_EPOCH" "$folder.zip"
trap - EXIT

echo "release: ${folder#"$repo"/}/ and ${folder#"$repo"/}.zip, version $version, commit $commit, $signed"
sed 's/^/  /' "$folder/SHA256SUMS"
