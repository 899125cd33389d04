#!/usr/bin/env bash
# Builds the fuzz targets of the readers with clang's libFuzzer and AddressSanitizer
# into build-fuzz/ and runs each for SECONDS (60 by default; TARGETS="archive picture"
# runs only those). A finding is written to
# build-fuzz/findings-<target>-* and ends the script with a non-zero exit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
bash "$root/scripts/install-deps.sh"
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y clang libclang-rt-dev 2>/dev/null || apt-get install -y clang libclang-rt-14-dev
fi
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVITRELLA_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" --target fuzz_exchange fuzz_basket fuzz_picture fuzz_archive fuzz_pricelist
# A request for an impossible amount of memory (libarchive believing a crafted header)
# gets nothing back, as it does outside the sanitizer, and the reader must cope.
export ASAN_OPTIONS="allocator_may_return_null=1:${ASAN_OPTIONS:-}"
for target in ${TARGETS:-exchange basket picture archive pricelist}; do
  corpus="$root/build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$target"
  # The price lists start from the tests' own: those made by spreadsheets and the hostile ones.
  [ "$target" = pricelist ] && seeds="$root/tests/exchange/fixtures"
  echo "== fuzz_$target for $seconds s"
  "$root/build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=4096 -malloc_limit_mb=1000000000 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/findings-$target-" "$corpus" "$seeds"
done
