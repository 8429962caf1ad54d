#!/usr/bin/env bash
# Configures (Ninja, ccache when present) and builds into build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
args=(-G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
if [ "${CI:-}" = "true" ]; then args+=(-DNERIO_WERROR=ON); fi
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build "${args[@]}"
fi
cmake --build build -j"$(nproc)"
