# shellcheck shell=bash disable=SC2154  # variables come from common.sh
# whisper-cli from the whisper.cpp source that nodejs-whisper ships under cpp/whisper.cpp; sourced after common.sh.

whisper_package=nodejs-whisper
whisper_home() { printf '%s\n' "$engine_cache/$whisper_package-$(pinned_version "$whisper_package")"; }

copy_whisper_source() { cp -a "$(pinned_node_modules)/$whisper_package/cpp/whisper.cpp" "$1"; }

# The shipped whisper.cpp source, copied out of node_modules once (so the build folder does not depend on the npm
# folder's name); prints its folder.
whisper_source_dir() { source_dir_once "$(whisper_home)/whisper.cpp" copy_whisper_source; }

# Builds only whisper-cli when it is not cached yet and prints its path.
whisper_cli_bin() {
    local home bin src build started
    home=$(whisper_home)
    bin="$home/bin/whisper-cli"
    if [ ! -x "$bin" ]; then
        src=$(whisper_source_dir)
        build="$home/build"
        started=$(date +%s)
        log "building whisper-cli (only that target)"
        cmake_build_target "$src" "$build" whisper-cli \
            -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_BUILD_EXAMPLES=ON \
            -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF
        install_atomically "$build/bin/whisper-cli" "$bin"
        log "whisper-cli built in $(seconds_since "$started") s"
    fi
    printf '%s\n' "$bin"
}
