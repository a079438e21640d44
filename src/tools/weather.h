#pragma once
// The weather step of the web search: a question about the weather is answered from a live forecast.
// The place is taken from the query, found with the geocoding service, and its current conditions
// and two-day forecast become one result whose snippet is a complete English sentence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/web_search_result.h"

namespace quorvane::tools {

// The lower-case English name of a USPS code of a state or the District of Columbia ("tx" ->
// "texas"); nullopt for anything else.
std::optional<std::string> expand_us_state_abbrev(std::string_view code);

// The text of a WMO weather interpretation code ("Clear sky", ..., "Variable conditions").
std::string wmo_weather_description(int64_t code);

// True when the query mentions the weather ("weather", "forecast", "rain in", ...).
bool asks_about_weather(std::string_view query);

struct WeatherPlace {
  std::string city;
  std::optional<std::string> hint;  // region, state or country that picks among the geocoded places

  bool operator==(const WeatherPlace&) const = default;
};

// The place the query asks about; nullopt when nothing is left of it.
std::optional<WeatherPlace> extract_weather_place(std::string_view query);

// The live weather result for a query about the weather; nullopt when the query does not ask about
// the weather or any step fails (no request is made for other queries).
std::optional<WebSearchResult> lookup_weather(std::string_view query);

}  // namespace quorvane::tools
