#!/usr/bin/env bash
# Configures and builds everything, or only the targets named (scripts/run.sh builds `quorvane-app`: the
# application and its page, without the test suites and benchmarks). The page is built by the CMake
# build when the shell is built.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout, so that compiles are shared between checkouts when ccache is used; with
# debug information ccache would also key each compile by its build folder, which differs per checkout
# (a shared object's debug information then names the folder of the checkout that compiled it first).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f build/build.ninja ]; then
  cmake --preset default
fi
targets=()
if [ "$#" -gt 0 ]; then targets=(--target "$@"); fi
cmake --build build --parallel "$(nproc)" "${targets[@]}"
