#!/usr/bin/env bash
# Builds the Debian package of the program in build/ (as run.sh and test.sh do):
#   build/vitrella_<version>_amd64.deb, and its debug information in
#   build/vitrella-dbgsym_<version>_amd64.ddeb.
# Install it with: sudo apt-get install ./build/vitrella_*_amd64.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the package holds: cpack builds nothing itself (no tests, no benchmarks).
cmake --build "$build" --target Vitrella vitrella-admin vitrella-sheet-reader manpage package_changelog
(cd "$build" && cpack -G DEB)
ls "$build"/vitrella_*_amd64.deb
