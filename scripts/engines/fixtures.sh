# shellcheck shell=bash disable=SC2154  # variables come from common.sh
# Tiny models and audio for the engine tests, generated from tests/engines/fixtures against the ggml library of the
# llama.cpp build (its gguf reader/writer and quantizers) and its shipped vocabulary files; sourced after
# common.sh and llama_server.sh.

fixtures_source_dir="$engines_tests_dir/fixtures"

# Folder keyed by the generators' sources and the llama.cpp version, so a changed generator makes new files.
fixtures_dir() {
    local key
    key=$( (cat "$fixtures_source_dir"/*.cpp "$fixtures_source_dir"/*.h; pinned_version "$llama_package") \
        | sha256sum | cut -c1-16)
    printf '%s\n' "$engine_cache/fixtures-$key"
}

# Compiles one generator into the fixtures folder.
compile_fixture_tool() {
    local name=$1 out_dir=$2 src=$3 build=$4
    c++ -std=c++17 -O2 -Wall -Wextra -I"$src/ggml/include" "$fixtures_source_dir/$name.cpp" \
        "$build/ggml/src/libggml-base.a" -lpthread -lm -o "$out_dir/tools/$name"
}

# Generates the fixtures when missing and prints their folder.
ensure_fixtures() {
    local dir src build work name
    dir=$(fixtures_dir)
    if [ ! -f "$dir/.complete" ]; then
        src=$(llama_source_dir)
        build=$(llama_build_dir)
        log "generating tiny models in $dir"
        llama_build_target ggml-base
        work="$dir.tmp.$$"
        rm -rf "$work"
        mkdir -p "$work/tools"
        for name in tiny_llama_gguf tiny_whisper_model tone_wav; do
            compile_fixture_tool "$name" "$work" "$src" "$build"
        done
        "$work/tools/tiny_llama_gguf" "$src/models/ggml-vocab-llama-spm.gguf" "$work/tiny-llama.gguf"
        "$work/tools/tiny_whisper_model" "$src/models/ggml-vocab-gpt-2.gguf" "$work/tiny-whisper.bin"
        "$work/tools/tone_wav" "$work/tone.wav"
        rm -rf "$work/tools" "$dir"
        touch "$work/.complete"
        mv "$work" "$dir"
    fi
    printf '%s\n' "$dir"
}
