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
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display here: start it from a desktop session with $root/build/bin/Vitrella"
  echo "(or without a screen: QT_QPA_PLATFORM=offscreen $root/build/bin/Vitrella)."
  exit 0
fi
exec "$root/build/bin/Vitrella" "$@"
