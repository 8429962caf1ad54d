#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole test suite.
#   NERIO_SANITIZE=1 scripts/test.sh   the same suite built with the address and UB sanitizers
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
NERIO_WERROR=ON scripts/build.sh
# The core once more with clang, warnings as errors: what GCC lets pass does not hide.
if [ "${NERIO_SANITIZE:-0}" != "1" ]; then
  cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERIO_WERROR=ON > /dev/null
  cmake --build build-clang --target neriocore -j"$(nproc)"
fi
# Every source once more through the Windows compiler (syntax only).
if [ "${NERIO_SANITIZE:-0}" != "1" ]; then
  scripts/windows-check.sh
fi
export QT_QPA_PLATFORM=offscreen
dir=build
if [ "${NERIO_SANITIZE:-0}" = "1" ]; then
  dir=build-sanitize
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
cd "$dir"
ctest --output-on-failure -j"$(nproc)" "$@"
