#pragma once
// Every outside address (and every built-in secret) is a setting: a default and an environment
// variable that overrides it, so tests point everything at loopback stand-ins.
#include <string>

namespace quorvane::endpoints {

struct Setting {
  const char* environment_variable;
  const char* default_value;
};

// The environment's value when set and non-empty, else the default.
std::string value(const Setting& setting);

// Address used to learn the LAN address: a UDP socket is connected to it (no datagram is sent).
inline constexpr Setting kLanProbeAddress{"QUORVANE_LAN_PROBE_ADDR", "8.8.8.8:80"};

// Loopback ports of the local engines: llama-server (our child) and the Ollama daemon.
inline constexpr Setting kLlamaServerPort{"QUORVANE_LLAMA_SERVER_PORT", "8090"};
inline constexpr Setting kOllamaPort{"QUORVANE_OLLAMA_PORT", "11434"};

// The public model hub (https) and the community account that publishes quantised model files.
inline constexpr Setting kModelHubUrl{"QUORVANE_MODEL_HUB_URL", "https://huggingface.co"};
inline constexpr Setting kModelHubCommunityAccount{"QUORVANE_MODEL_HUB_COMMUNITY_ACCOUNT", "bartowski"};

// The llama.cpp code host's release interface, and the text that picks this platform's asset.
inline constexpr Setting kLlamaReleaseApiUrl{"QUORVANE_LLAMA_RELEASE_API_URL", "https://api.github.com"};
inline constexpr Setting kLlamaReleaseAssetMarker{"QUORVANE_LLAMA_RELEASE_ASSET_MARKER", "bin-ubuntu-x64"};

// Model-update manifest sources always tried after the user's: a service on the loopback address, then
// the maker's Veltrim server.
inline constexpr Setting kLocalManifestSource{"QUORVANE_LOCAL_MANIFEST_URL", "http://127.0.0.1:8080"};
inline constexpr Setting kVeltrimManifestSource{"QUORVANE_VELTRIM_MANIFEST_URL", "http://veltrim.example.com:8082"};

// A CA bundle for the curl program (HTTPS downloads); empty means the system's trust store.
inline constexpr Setting kCaBundle{"QUORVANE_CA_BUNDLE", ""};

}  // namespace quorvane::endpoints
