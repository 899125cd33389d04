#!/usr/bin/env bash
# Builds the program and its demo catalogue (made on first run beside the program).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
catalogue="$root/build/bin/Vitrella.fdb"
if [ ! -f "$catalogue" ]; then
  "$root/build/bin/vitrella-admin" create "$catalogue" --demo
fi
echo "Demo catalogue: $catalogue"
if [ -x "$root/build/bin/Vitrella" ]; then
  exec "$root/build/bin/Vitrella" "$@"
fi
echo "The main window is not built yet; the catalogue is ready for it."
