#!/usr/bin/env bash
# Builds the Debian packages zeph and libzeph-dev from a Release build, after
# installing what that needs (scripts/ensure_packages.sh package).
#   scripts/package.sh     packages in build-deb/packages/
# ZEPH_PACKAGE_BUILD_DIR picks the build directory (build-deb/),
# ZEPH_CMAKE_ARGS adds arguments to the configure (split at blanks), such as
# -DZEPH_PACKAGE_MAINTAINER="Name <address>"; ZEPH_JOBS sets the number of
# build jobs (every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
jobs=$(zeph_jobs)
bash scripts/ensure_packages.sh package
build=${ZEPH_PACKAGE_BUILD_DIR:-build-deb}

read -r -a extra <<<"${ZEPH_CMAKE_ARGS:-}"
# Each phase prints nothing unless it fails, then everything it wrote.
echo "configuring a Release build for /usr in $build/"
zeph_quietly cmake -S . -B "$build" "${zeph_generator[@]}" -DCMAKE_BUILD_TYPE=Release -DZEPH_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr --no-warn-unused-cli "${extra[@]}"
echo "building ($jobs jobs)"
zeph_quietly cmake --build "$build" -j "$jobs"
echo "making the packages"
rm -rf "$build/packages"
zeph_quietly cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/packages"
debs=("$build"/packages/*.deb)
printf '%s\n' "${debs[@]}"
echo "to install them: apt-get install --no-install-recommends$(printf ' ./%s' "${debs[@]}")"
