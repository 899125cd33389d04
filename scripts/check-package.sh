#!/usr/bin/env bash
# Builds the Debian package, installs it with apt on this machine, tries the installed
# vitrella-admin, and purges the package again, checking that none of its files is left.
# Run as root (CI does, on a clean machine).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/package.sh"
deb=$(ls "$root"/build/vitrella_*_amd64.deb)
export DEBIAN_FRONTEND=noninteractive
apt-get install -y "$deb"
version=$(/usr/bin/vitrella-admin --version)
echo "installed: $version"
[ "$version" = "vitrella-admin $(dpkg-deb -f "$deb" Version)" ] || { echo "check-package: the version differs from the package's" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && /usr/bin/vitrella-admin create "$work/demo.fdb" --demo --products 50 --pictures 5)
/usr/bin/vitrella-admin import "$work/demo.fdb" "$root/tests/exchange/fixtures/pricelist.xlsx" >/dev/null
/usr/bin/Vitrella --version
apt-get purge -y vitrella
left=0
while read -r path; do
    path=${path#.}
    # Folders shared with other packages stay; the package's own go with it.
    if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == */vitrella/ ]]; }; then
        echo "check-package: left after purge: $path" >&2
        left=1
    fi
done < <(dpkg-deb -c "$deb" | awk '{print $6}')
[ "$left" = 0 ] || exit 1
echo "check-package: $(basename "$deb") installed, worked and was purged without a trace"
