#!/usr/bin/env bash
# The first `scripts/run.sh` sets up and builds only what the application needs; the test command sets up
# the rest. Runs the real scripts on copies of the checkout's files, with the package tools and CMake
# replaced by recorders, and reads the real build folder's graph.
#
# usage: run_builds_app_only.sh <source dir> <build dir>
set -uo pipefail

source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# Recorders on PATH: each call is a line "<tool> <cwd relative to the copy> <arguments>" in $work/calls.
mkdir -p "$work/bin"
for tool in apt-get npm cmake sudo; do
  cat > "$work/bin/$tool" <<'TOOL'
#!/usr/bin/env bash
tool=$(basename "$0")
folder=${PWD#"$QUORVANE_TEST_COPY"}
echo "$tool ${folder:-/} $*" >> "$QUORVANE_TEST_CALLS"
case "$tool" in
  sudo) exec "$@" ;;
  npm) mkdir -p node_modules ;;  # where the install stamp goes
esac
exit 0
TOOL
  chmod +x "$work/bin/$tool"
done
ln -s "$(type -P false)" "$work/bin/dpkg-query"  # nothing is installed

# A copy of the checkout's scripts, package lists and npm lock files, as a git checkout of its own.
copy() {
  local dir=$work/$1
  mkdir -p "$dir"
  git -C "$source_dir" ls-files -z scripts '*package-lock.json' | tar -C "$source_dir" --null -T - -cf - | tar -C "$dir" -xf -
  git -C "$dir" init -q && git -C "$dir" add -A
  echo "$dir"
}

in_copy() {  # in_copy <copy> <command...>: runs with the recorders; the calls land in <copy>.calls
  local dir=$1; shift
  (cd "$dir" && PATH="$work/bin:$PATH" QUORVANE_TEST_COPY="$dir" QUORVANE_TEST_CALLS="$dir.calls" "$@")
}

installed() { grep '^apt-get .* install ' "$1.calls" | tr ' ' '\n' | sort -u; }
lacks() {  # lacks <copy> <package...>: the packages its set-up did not install
  local list
  list=$(installed "$1"); shift
  for package in "$@"; do grep -qx "$package" <<<"$list" || echo "$package"; done
}
npm_folders() { grep '^npm .* ci ' "$1.calls" | cut -d' ' -f2 | sort | tr '\n' ' '; }

# The set-up of the application: its build and run packages, the page's npm packages, nothing for tests.
app=$(copy app)
in_copy "$app" bash scripts/install-deps.sh --app > /dev/null 2>&1 || fail "install-deps.sh --app failed"
missing=$(lacks "$app" libwebkit2gtk-4.1-dev libgtest-dev libbenchmark-dev libsecret-1-dev libxxhash-dev fonts-noto-color-emoji ccache)
[ -z "$missing" ] || fail "install-deps.sh --app leaves out: ${missing//$'\n'/ }"
test_only=(chromium xvfb webkit2gtk-driver nginx-light wrk clang stress-ng nftables)
extra=$(comm -23 <(printf '%s\n' "${test_only[@]}" | sort) <(lacks "$app" "${test_only[@]}" | sort))
[ -z "$extra" ] || fail "install-deps.sh --app installs test-only packages: ${extra//$'\n'/ }"
[ "$(npm_folders "$app")" = "/ui " ] || fail "install-deps.sh --app runs npm ci in: $(npm_folders "$app")"

# The set-up of the tests: everything.
full=$(copy full)
in_copy "$full" bash scripts/install-deps.sh > /dev/null 2>&1 || fail "install-deps.sh failed"
missing=$(lacks "$full" libwebkit2gtk-4.1-dev chromium xvfb webkit2gtk-driver clang stress-ng)
[ -z "$missing" ] || fail "install-deps.sh leaves out: ${missing//$'\n'/ }"
for folder in /tests/interop/libp2p /tests/interop/mcp /tests/interop/openai /ui; do
  [[ " $(npm_folders "$full")" == *" $folder "* ]] || fail "install-deps.sh runs no npm ci in $folder"
done

# run.sh: the application's set-up, then a build of the application's target, then the application.
run=$(copy run)
cat > "$run/scripts/install-deps.sh" <<'STUB'
echo "install-deps $*" >> "$QUORVANE_TEST_CALLS"
STUB
mkdir -p "$run/build/src/shell"
touch "$run/build/build.ninja"
cat > "$run/build/src/shell/quorvane" <<'APP'
#!/bin/sh
echo "app $*" >> "$QUORVANE_TEST_CALLS"
APP
chmod +x "$run/build/src/shell/quorvane"
in_copy "$run" bash scripts/run.sh --automation > /dev/null 2>&1 || fail "run.sh failed"
expected="install-deps --app
cmake / --build build --parallel $(nproc) --target quorvane-app
app --automation"
[ "$(cat "$run.calls")" = "$expected" ] || fail "run.sh did: $(cat "$run.calls")"

# What that target builds: the application with the page embedded, and no test suite or benchmark.
if [ -f "$build_dir/build.ninja" ]; then
  commands=$(ninja -C "$build_dir" -t commands quorvane-app 2>&1) || fail "no target quorvane-app: $commands"
  grep -qE -- '-o src/shell/quorvane( |$)' <<<"$commands" || fail "quorvane-app does not link src/shell/quorvane"
  grep -q 'quorvane-asset-embedder .*embedded_assets_data\.cpp' <<<"$commands" || fail "quorvane-app does not embed the page"
  built_tests=$(grep -E -- '-o (tests|bench)/' <<<"$commands" | cut -c1-200 | head -3)
  [ -z "$built_tests" ] || fail "quorvane-app builds tests or benchmarks: $built_tests"
fi

[ "$failed" -eq 0 ] && echo "run.sh sets up and builds only the application"
exit "$failed"
