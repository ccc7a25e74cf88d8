#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the library:
# the mingw-w64 cross compilers, Wine (64- and 32-bit), wixl and msitools,
# CMake, Ninja and GoogleTest, clang with libFuzzer for the fuzz targets,
# osslsigncode, openssl, zip and unzip for the release and its test, faketime
# for a reproducible RunAction.exe, xsltproc for the WiX 4 include, lld and
# llvm (llvm-dlltool) for RunAction's delay-loaded test library; util-linux
# (unshare, and setarch, through which every Wine command runs).
# Idempotent: a machine that has it all is left alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wixl msitools
          clang libclang-rt-14-dev lld llvm osslsigncode openssl zip unzip faketime xsltproc util-linux)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  # shellcheck source=package-manager.sh
  source "$here/package-manager.sh"
  echo "setup: installing ${missing[*]}"
  as_root_or_say setup apt-get update -q || exit 1
  as_root_or_say setup env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" || exit 1
fi

# The 32-bit Windows route (WoW64 under qemu) for the product DLL.
if [ -x "$here/wow64/setup.sh" ]; then
  "$here/wow64/setup.sh"
fi
