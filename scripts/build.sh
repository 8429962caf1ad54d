#!/usr/bin/env bash
# Configures (Ninja, ccache when present) and builds into build/.
#   NERIO_WERROR=ON   warnings are errors (scripts/test.sh always sets it; unset keeps the configured value)
#   NERIO_SANITIZE=1  address and undefined-behaviour sanitizers, in build-sanitize/
#   BUILD_TYPE        CMake build type (RelWithDebInfo)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
dir=build
args=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
# Only an explicit value changes the option: a run and a test run then share one build.
if [ -n "${NERIO_WERROR:-}" ]; then args+=(-DNERIO_WERROR="$NERIO_WERROR"); fi
if [ "${NERIO_SANITIZE:-0}" = "1" ]; then
  dir=build-sanitize
  args+=(-DNERIO_SANITIZE=ON)
fi
# Configuring again is cheap and keeps the options what this call asked for. build/ is the "linux" preset of
# CMakePresets.json (Ninja); the sanitizer build is the same with its option.
if [ "$dir" = build ]; then
  cmake --preset linux "${args[@]}" > /dev/null
else
  cmake -S . -B "$dir" -G Ninja "${args[@]}" > /dev/null
fi
cmake --build "$dir" -j"$(nproc)"
