#!/usr/bin/env bash
# Builds the Debian package build/ostrelle_<version>_<arch>.deb: builds what the package
# holds, then CPack's DEB generator installs it under /usr in a staging tree, strips the
# programs and computes the library dependencies with dpkg-shlibdeps. When lintian is
# installed the package is checked, and an error fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${OSTRELLE_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target ostrelle_packaged_files
cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir" >/dev/null
rm -rf "$build_dir/_CPack_Packages"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
deb="$build_dir/ostrelle_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package: $deb was not made" >&2; exit 1; }
echo "$deb"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb"
fi
