#!/usr/bin/env bash
# Runs the README's test command the way a busy small machine would: pinned to two cores while a CPU hog
# (stress-ng) keeps every core of this machine busy. Tests that only pass on an idle machine fail here.
#
# usage: scripts/test-under-load.sh [ctest arguments, e.g. -L store]
#   QUORVANE_LOAD_CORES      the cores the tests may use (taskset list; default "0,1")
#   QUORVANE_LOAD_HOG_CORES  where the hog runs (taskset list; default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh  # stress-ng comes from scripts/deps/load.tests.apt

test_cores=${QUORVANE_LOAD_CORES:-0,1}
all_cores="0-$(($(getconf _NPROCESSORS_ONLN) - 1))"
hog_cores=${QUORVANE_LOAD_HOG_CORES:-$all_cores}
hogs=$(taskset -c "$hog_cores" nproc)

echo "test-under-load: tests on cores $test_cores, $hogs CPU hog(s) on cores $hog_cores" >&2
taskset -c "$hog_cores" stress-ng --cpu "$hogs" --cpu-load 100 --quiet &
hog=$!
trap 'kill "$hog" 2>/dev/null || true; wait "$hog" 2>/dev/null || true' EXIT

started=$(date +%s)
status=0
taskset -c "$test_cores" bash scripts/test.sh "$@" || status=$?
echo "test-under-load: exit status $status after $(($(date +%s) - started)) s" >&2
exit "$status"
