#!/usr/bin/env bash
# Configures (Ninja, ccache when present) and builds into build/.
#   NERIO_WERROR=ON   warnings are errors (scripts/test.sh always sets it)
#   NERIO_SANITIZE=1  address and undefined-behaviour sanitizers, in build-sanitize/
#   BUILD_TYPE        CMake build type (RelWithDebInfo)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
dir=build
args=(-G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DNERIO_WERROR="${NERIO_WERROR:-OFF}")
if [ "${NERIO_SANITIZE:-0}" = "1" ]; then
  dir=build-sanitize
  args+=(-DNERIO_SANITIZE=ON)
fi
# Configuring again is cheap and keeps the options what this call asked for.
cmake -S . -B "$dir" "${args[@]}" > /dev/null
cmake --build "$dir" -j"$(nproc)"
