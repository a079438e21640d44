#!/usr/bin/env bash
# Configures and builds everything (the page is built by the CMake build when the shell is built).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake --preset default
fi
cmake --build build --parallel "$(nproc)"
