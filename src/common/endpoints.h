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

}  // namespace quorvane::endpoints
