#pragma once
// Every outside address (and every built-in secret) is a setting: a default and an environment
// variable that overrides it, so tests point everything at loopback stand-ins.
#include <charconv>
#include <string>

namespace quorvane::endpoints {

struct Setting {
  const char* environment_variable;
  const char* default_value;
};

// The environment's value when set and non-empty, else the default.
std::string value(const Setting& setting);

// The setting's value read as a whole number; `fallback` when it is not one.
template <typename Number>
Number number(const Setting& setting, Number fallback) {
  const std::string text = value(setting);
  Number parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return fallback;
  return parsed;
}

// Address used to learn the LAN address: a UDP socket is connected to it (no datagram is sent).
inline constexpr Setting kLanProbeAddress{"QUORVANE_LAN_PROBE_ADDR", "8.8.8.8:80"};

// Agent tools: the web search and weather services (scheme and host; the paths are fixed in code),
// the fallback links of their results, and the maker's address in the search user agent.
inline constexpr Setting kInstantAnswerUrl{"QUORVANE_INSTANT_ANSWER_URL", "https://api.duckduckgo.com"};
inline constexpr Setting kInstantAnswerHomePage{"QUORVANE_INSTANT_ANSWER_HOME", "https://duckduckgo.com"};
inline constexpr Setting kNewsSearchUrl{"QUORVANE_NEWS_SEARCH_URL", "https://www.bing.com"};
inline constexpr Setting kNewsHomePage{"QUORVANE_NEWS_HOME", "https://www.bing.com/news"};
inline constexpr Setting kEncyclopediaUrl{"QUORVANE_ENCYCLOPEDIA_URL", "https://en.wikipedia.org"};
inline constexpr Setting kGeocodingUrl{"QUORVANE_GEOCODING_URL", "https://geocoding-api.open-meteo.com"};
inline constexpr Setting kForecastUrl{"QUORVANE_FORECAST_URL", "https://api.open-meteo.com"};
inline constexpr Setting kWeatherHomePage{"QUORVANE_WEATHER_HOME", "https://open-meteo.com"};
inline constexpr Setting kMakerWebAddress{"QUORVANE_MAKER_WEB_ADDRESS", "https://quorvane.example"};

// Agent tools: bounds of an allow-listed program run (whole seconds, 0 = no limit; bytes kept of
// each output stream).
inline constexpr Setting kOsCommandTimeLimitSeconds{"QUORVANE_OS_COMMAND_TIME_LIMIT_SECS", "120"};
inline constexpr Setting kOsCommandMaxOutputBytes{"QUORVANE_OS_COMMAND_MAX_OUTPUT_BYTES", "16777216"};

// Agent tools: how long an MCP server has to answer, counted from its start (whole seconds above 0).
// Test harnesses raise it, so that a server starting slowly on a busy machine still answers.
inline constexpr Setting kMcpReplyLimitSeconds{"QUORVANE_MCP_REPLY_LIMIT_SECS", "15"};

// The team hub's access PIN until a start command sets the team's own.
inline constexpr Setting kTeamHubDefaultPin{"QUORVANE_TEAM_HUB_PIN", "WOLK-PRAM"};

// Page origins the team hub answers cross-origin requests for (comma-separated): the app's own
// scheme and the page's development server.
inline constexpr Setting kTeamHubAllowedOrigins{"QUORVANE_TEAM_HUB_ORIGINS", "quorvane://app,http://localhost:1420"};

// Loopback ports of the local engines: llama-server (our child) and the Ollama daemon.
inline constexpr Setting kLlamaServerPort{"QUORVANE_LLAMA_SERVER_PORT", "8090"};
inline constexpr Setting kOllamaPort{"QUORVANE_OLLAMA_PORT", "11434"};

// How long a local engine may leave a reply waiting between two arrivals before it counts as stopped
// (a whole number of seconds above 0). A reply that keeps arriving may take as long as it needs.
inline constexpr Setting kEngineReadLimitSeconds{"QUORVANE_ENGINE_READ_LIMIT_SECS", "45"};

// How long saving a chat turn waits for a store that another writer holds (whole seconds), before
// the turn is reported as not saved.
inline constexpr Setting kChatSaveWaitSeconds{"QUORVANE_CHAT_SAVE_WAIT_SECS", "30"};

// The public model hub (https) and the community account that publishes quantised model files.
inline constexpr Setting kModelHubUrl{"QUORVANE_MODEL_HUB_URL", "https://huggingface.co"};
inline constexpr Setting kModelHubCommunityAccount{"QUORVANE_MODEL_HUB_COMMUNITY_ACCOUNT", "bartowski"};

// Model downloads: a server that sends nothing for this many seconds (a whole number above 0) fails the
// download attempt (curl retries twice). Tests lower it.
inline constexpr Setting kDownloadStallSeconds{"QUORVANE_DOWNLOAD_STALL_SECS", "30"};

// The llama.cpp code host's release interface, and the text that picks this platform's asset.
inline constexpr Setting kLlamaReleaseApiUrl{"QUORVANE_LLAMA_RELEASE_API_URL", "https://api.github.com"};
inline constexpr Setting kLlamaReleaseAssetMarker{"QUORVANE_LLAMA_RELEASE_ASSET_MARKER", "bin-ubuntu-x64"};

// Model-update manifest sources always tried after the user's: a service on the loopback address, then
// the maker's Veltrim server.
inline constexpr Setting kLocalManifestSource{"QUORVANE_LOCAL_MANIFEST_URL", "http://127.0.0.1:8080"};
inline constexpr Setting kVeltrimManifestSource{"QUORVANE_VELTRIM_MANIFEST_URL", "http://veltrim.example.com:8082"};

// The page's outside addresses pointed elsewhere: a JSON object of endpoint id to address (ids of the
// page's endpoint list). Set by a person or a test harness; the page cannot change it.
inline constexpr Setting kPageEndpointOverrides{"QUORVANE_PAGE_ENDPOINTS", ""};
// The page's own time limits on the services it asks, raised for a slow machine or network: a JSON object of
// limit id to milliseconds (see the page's limits). Unset, the page keeps its defaults.
inline constexpr Setting kPageLimitOverrides{"QUORVANE_PAGE_LIMITS", ""};

// The peer-to-peer node: the maker's central node (an IPv4 address; its built-in bootstrap addresses
// use port 4001) and the shortened peer id of the standby mesh relay, both shown by the peer list
// while no peer is connected.
inline constexpr Setting kCentralNodeIpv4{"QUORVANE_CENTRAL_NODE_IPV4", "192.0.2.40"};
inline constexpr Setting kStandbyRelayShortPeerId{"QUORVANE_STANDBY_RELAY_PEER", "12D3KooWSt"};

// A CA bundle for the curl program (HTTPS downloads); empty means the system's trust store.
inline constexpr Setting kCaBundle{"QUORVANE_CA_BUNDLE", ""};

}  // namespace quorvane::endpoints
