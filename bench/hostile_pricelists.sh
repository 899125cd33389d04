#!/usr/bin/env bash
# Time and peak memory of each hostile price list in tests/exchange/fixtures/hostile/:
# read by the reading process under the program's limits (1 GB, 120 s), and imported by
# vitrella-admin into a demo catalogue (the import's process and its reader together).
# Prints one line a file: what came of it, seconds and peak resident MB of each.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BIN:-$root/build/bin}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bin/vitrella-admin" create "$work/Vitrella.fdb" --demo >/dev/null
printf '%-40s %-10s %8s %8s   %-8s %8s %8s\n' file reader s MB import s MB
for file in "$root"/tests/exchange/fixtures/hostile/hostile-*; do
  name="$(basename "$file")"
  /usr/bin/time -f '%e %M' -o "$work/time" "$bin/vitrella-sheet-reader" "$file" 1073741824 120 >/dev/null 2>"$work/err" \
    && reader=table || reader="refused"
  grep -q 'signal' "$work/time" && reader="SIGNAL"
  read -r rs rk < <(tail -1 "$work/time")
  /usr/bin/time -f '%e %M' -o "$work/time" "$bin/vitrella-admin" import "$work/Vitrella.fdb" "$file" --append-to 8 \
    >/dev/null 2>"$work/err" && import=imported || import="rc=$?"
  grep -q 'signal' "$work/time" && import="SIGNAL"
  read -r is ik < <(tail -1 "$work/time")
  printf '%-40s %-10s %8s %8d   %-8s %8s %8d\n' "$name" "$reader" "$rs" $((rk / 1024)) "$import" "$is" $((ik / 1024))
done
