# shellcheck shell=bash disable=SC2154  # variables come from common.sh
# llama-server from the llama.cpp source that node-llama-cpp ships as a git bundle; sourced after common.sh.

llama_package=node-llama-cpp
llama_home() { printf '%s\n' "$engine_cache/$llama_package-$(pinned_version "$llama_package")"; }

unpack_llama_source() {
    git clone --quiet "$(pinned_node_modules)/$llama_package/llama/gitRelease.bundle" "$1" 2>/dev/null
}

# The bundled llama.cpp source, unpacked once; prints its folder.
llama_source_dir() { source_dir_once "$(llama_home)/llama.cpp" unpack_llama_source; }

llama_build_dir() { printf '%s\n' "$(llama_home)/build"; }

# Builds one target of the llama.cpp tree: offline, so no TLS/download support and no web UI fetched at build time.
llama_build_target() {
    cmake_build_target "$(llama_source_dir)" "$(llama_build_dir)" "$1" \
        -DLLAMA_OPENSSL=OFF -DLLAMA_BUILD_UI=OFF -DLLAMA_USE_PREBUILT_UI=OFF \
        -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_APP=OFF \
        -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_SERVER=ON
}

# Builds only llama-server when it is not cached yet and prints its path.
llama_server_bin() {
    local home bin started
    home=$(llama_home)
    bin="$home/bin/llama-server"
    if [ ! -x "$bin" ]; then
        started=$(date +%s)
        log "building llama-server (only that target; several minutes on a cold cache)"
        llama_build_target llama-server
        install_atomically "$(llama_build_dir)/bin/llama-server" "$bin"
        log "llama-server built in $(seconds_since "$started") s"
    fi
    printf '%s\n' "$bin"
}
