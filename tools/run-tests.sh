#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/.ci/install-deps"
build=${VORPA_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)"
cd "$build"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --output-on-failure -j"$(nproc)" --timeout 600
