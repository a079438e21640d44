#!/usr/bin/env bash
# Builds the libFuzzer targets of the p2p stack's parsers (varint/protobuf/keys, multiaddr,
# multistream-select, Noise, Yamux, gossipsub and DHT messages) with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs each for a while from its committed corpus (tests/fuzz/corpus/<target>). New inputs are kept
# in build/fuzz/corpus/<target>; crashes are written to build/fuzz/.
#
#   bash scripts/fuzz.sh [seconds per target (default 60)] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for source in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (bash scripts/install-deps.sh)" >&2; exit 1; }

# The parsers are plain C++20 without I/O, so they build apart from the rest of the project.
sources=(src/p2p/base/*.cpp src/p2p/crypto/*.cpp src/p2p/multiaddr/*.cpp src/p2p/multistream/negotiation.cpp
         src/p2p/noise/handshake.cpp src/p2p/noise/transport_cipher.cpp src/p2p/yamux/session.cpp src/p2p/protocols/identify/message.cpp
         src/p2p/protocols/gossipsub/rpc.cpp src/p2p/protocols/kad/message.cpp)
out=build/fuzz
mkdir -p "$out/objects"
sanitizers=(-fsanitize=address,undefined)
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -Isrc $(pkg-config --cflags libsodium libcrypto))
# The shared sources are compiled once (instrumented for the fuzzer, without its main) and linked into
# every target; an object is rebuilt when its source or a p2p header is newer. A target that does not build is
# reported and the others still run.
status=0
objects=()
for source in "${sources[@]}"; do
  object="$out/objects/$(echo "${source%.cpp}" | tr / _).o"
  objects+=("$object")
  if [ ! "$object" -nt "$source" ] || [ -n "$(find src/p2p -name '*.h' -newer "$object" -print -quit)" ]; then
    echo "=== compiling $source" >&2
    clang++ "${flags[@]}" "${sanitizers[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object" || { rm -f "$object"; status=1; }
  fi
done
built=()
for target in "${targets[@]}"; do
  echo "=== $target: building" >&2
  if clang++ "${flags[@]}" "${sanitizers[@]}" -fsanitize=fuzzer "tests/fuzz/$target.cpp" "${objects[@]}" \
      $(pkg-config --libs libsodium libcrypto) -o "$out/$target"; then
    built+=("$target")
  else
    echo "=== $target: build failed" >&2
    status=1
  fi
done
for target in "${built[@]}"; do
  echo "=== $target: ${seconds}s" >&2
  mkdir -p "$out/corpus/$target"
  (cd "$out" && "./$target" -max_total_time="$seconds" -max_len=70000 -timeout=10 -print_final_stats=1 \
      "corpus/$target" "../../tests/fuzz/corpus/$target") || { echo "=== $target: stopped on a fault" >&2; status=1; }
done
echo "=== fuzz: ${#built[@]} of ${#targets[@]} targets built; $([ $status -eq 0 ] && echo "no fault" || echo "see above")" >&2
exit $status
