#!/usr/bin/env bash
# Fuzzes the flat-file reader, the conversions, the XML answer handling, the answers evaluated into tables
# and the sandbox's request handling with libFuzzer (clang, address and
# undefined-behaviour sanitizers), each for SECONDS (default 60), starting from the corpus in fuzz/corpus/.
# New inputs go to build-fuzz/corpus/; a crash is written to build-fuzz/ as crash-* — copy it into the
# target's corpus folder so that the CTest smoke run keeps it as a regression case.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_flatfile fuzz_dates fuzz_xml fuzz_answers fuzz_sandbox)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERIO_FUZZ=ON -DNERIO_SANITIZE=ON > /dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  echo "== $t for ${seconds}s"
  (cd build-fuzz && ASAN_OPTIONS=detect_leaks=0 "./bin/$t" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
      "corpus/$name" "$root/fuzz/corpus/$name" 2>&1 | grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::new_units_added|==[0-9]+==ERROR|SUMMARY|Test unit written)" || true)
done
