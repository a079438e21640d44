# shellcheck shell=bash
# Shared helpers for the engine scripts; sourced, not run.
# Everything lands in the engine cache outside the clone so that repeat runs, other worktrees and CI reuse it.

engines_scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
engines_repo_dir=$(cd "$engines_scripts_dir/../.." && pwd)
engines_tests_dir="$engines_repo_dir/tests/engines"
engine_cache="${QUORVANE_ENGINE_CACHE:-$HOME/.cache/quorvane-engines}"

log() { printf '[engines] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# The exact version pinned in tests/engines/package.json (one "name": "x.y.z" line per dependency).
pinned_version() {
    local version
    version=$(sed -n "s/^ *\"$1\": *\"\([0-9][0-9.]*\)\".*/\1/p" "$engines_tests_dir/package.json")
    [ -n "$version" ] || die "no exact version of $1 in tests/engines/package.json"
    printf '%s\n' "$version"
}

# Installs the pinned packages (no install scripts, no optional prebuilt binaries) into a cache folder keyed by the
# lock file, and prints that folder's node_modules.
pinned_node_modules() {
    local lock_hash dir
    lock_hash=$(cat "$engines_tests_dir/package.json" "$engines_tests_dir/package-lock.json" \
        "$engines_tests_dir/.npmrc" | sha256sum | cut -c1-16)
    dir="$engine_cache/npm-$lock_hash"
    if [ ! -f "$dir/.installed" ]; then
        log "npm ci (pinned engine sources) in $dir"
        rm -rf "$engine_cache"/npm-*
        mkdir -p "$dir"
        cp "$engines_tests_dir/package.json" "$engines_tests_dir/package-lock.json" "$engines_tests_dir/.npmrc" "$dir/"
        (cd "$dir" && npm ci --ignore-scripts --omit=optional --no-audit --no-fund >&2)
        touch "$dir/.installed"
    fi
    printf '%s\n' "$dir/node_modules"
}

# Fills a source folder once by calling `unpack FOLDER` (a finished folder holds .unpacked) and prints the folder.
source_dir_once() {
    local dir=$1 unpack=$2
    if [ ! -f "$dir/.unpacked" ]; then
        log "unpacking $(basename "$dir") into $dir"
        rm -rf "$dir"
        mkdir -p "$(dirname "$dir")"
        "$unpack" "$dir" || die "cannot unpack $(basename "$dir")"
        touch "$dir/.unpacked"
    fi
    printf '%s\n' "$dir"
}

# Configures (once) and builds one CMake target in Release, using every core.
cmake_build_target() {
    local source_dir=$1 build_dir=$2 target=$3
    shift 3
    local generator=()
    if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
    # A cache copied or moved elsewhere keeps build folders configured for the old path: start those afresh.
    if ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source_dir" "$build_dir/CMakeCache.txt" 2>/dev/null; then
        rm -rf "$build_dir"
        cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
            -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=OFF -DGGML_OPENMP=OFF -DGGML_CCACHE=OFF "$@" >&2
    fi
    cmake --build "$build_dir" --target "$target" -j "$(nproc)" >&2
}

# Copies a freshly built file into place so that a reader never sees half a file.
install_atomically() {
    local from=$1 to=$2
    mkdir -p "$(dirname "$to")"
    cp "$from" "$to.tmp.$$"
    mv -f "$to.tmp.$$" "$to"
}

seconds_since() { echo $(( $(date +%s) - $1 )); }
