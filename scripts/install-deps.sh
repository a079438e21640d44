#!/usr/bin/env bash
# Brings a Debian 12 machine to a full build and test run: Debian packages, then the npm packages of
# every folder with a committed lock file. With --app, only what building and running the application
# takes (scripts/run.sh): no test-only programs (browser, web server, fuzzing compiler, display server)
# and only the page's npm packages. Idempotent and quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

app_only=false
case "${1:-}" in
  --app) app_only=true ;;
  "") ;;
  *) echo "usage: install-deps.sh [--app]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Building and running the application. One build folder serves both commands and its configuration
# takes in the test suites and benchmarks, so their libraries are here too (small, headers and archives).
packages=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates unzip iproute2 util-linux procps
  libboost1.81-dev libboost-filesystem1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libfmt-dev
  libsodium-dev libssl-dev libbrotli-dev libicu-dev libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  dbus-daemon dbus-x11 at-spi2-core ccache
)
# Running the tests: the display server and browser drivers, the page's browser, the load references.
$app_only || packages+=(xvfb xauth webkit2gtk-driver chromium python3-numpy nginx-light wrk)
# Node.js as the machine has it (a vendor build bundles npm, which conflicts with Debian's npm package).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
# Packages named by folders that need more (one name per line, # comments allowed); a file ending in
# .tests.apt names what only the tests need.
for extra in scripts/deps/*.apt; do
  [ -f "$extra" ] || continue
  if $app_only && [[ "$extra" == *.tests.apt ]]; then continue; fi
  while read -r name; do
    name="${name%%#*}"; name="${name//[[:space:]]/}"
    [ -n "$name" ] && packages+=("$name")
  done < "$extra"
done

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# npm: `npm ci` only when the lock file changed since the last install (it wipes node_modules).
while IFS= read -r lock; do
  folder=$(dirname "$lock")
  stamp="$folder/node_modules/.quorvane-lock.sha256"
  wanted=$(sha256sum "$lock" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then continue; fi
  echo "install-deps: npm ci in $folder" >&2
  (cd "$folder" && npm ci --no-audit --no-fund --ignore-scripts)
  echo "$wanted" > "$stamp"
done < <(git ls-files '*package-lock.json' | grep -v -e node_modules -e '^tests/engines/' |
           { if $app_only; then grep -x 'ui/package-lock.json'; else cat; fi; } || true)
# tests/engines is installed by scripts/engines/prepare.sh into its cache, next to the engine builds.
