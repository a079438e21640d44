/*
 * Turns a free-text weather question into a short live report. lookup_weather first tests the
 * wording, then cuts a place out of the question, looks up its coordinates with one web request
 * and fetches the conditions there with a second. Each step needs the result of the one before,
 * and a failure or missing key value at any of them ends the lookup with no result. The helpers
 * read JSON members tolerantly, so most missing details do not stop the report.
 */
#include "tools/weather.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "common/endpoints.h"
#include "common/json.h"
#include "common/text.h"
#include "common/unicode_case.h"
#include "tools/curl_get.h"
#include "tools/web_text.h"

namespace quorvane::tools {
namespace {

constexpr std::string_view kRequestTimeLimit = "6";

// Names are lower case because choose_place searches for them in lower-cased region names; codes
// are upper case to suit expand_us_state_abbrev.
constexpr std::array<std::pair<std::string_view, std::string_view>, 51> kUsStates = {{
    {"AL", "alabama"},        {"AK", "alaska"},         {"AZ", "arizona"},        {"AR", "arkansas"},
    {"CA", "california"},     {"CO", "colorado"},       {"CT", "connecticut"},    {"DE", "delaware"},
    {"FL", "florida"},        {"GA", "georgia"},        {"HI", "hawaii"},         {"ID", "idaho"},
    {"IL", "illinois"},       {"IN", "indiana"},        {"IA", "iowa"},           {"KS", "kansas"},
    {"KY", "kentucky"},       {"LA", "louisiana"},      {"ME", "maine"},          {"MD", "maryland"},
    {"MA", "massachusetts"},  {"MI", "michigan"},       {"MN", "minnesota"},      {"MS", "mississippi"},
    {"MO", "missouri"},       {"MT", "montana"},        {"NE", "nebraska"},       {"NV", "nevada"},
    {"NH", "new hampshire"},  {"NJ", "new jersey"},     {"NM", "new mexico"},     {"NY", "new york"},
    {"NC", "north carolina"}, {"ND", "north dakota"},   {"OH", "ohio"},           {"OK", "oklahoma"},
    {"OR", "oregon"},         {"PA", "pennsylvania"},   {"RI", "rhode island"},   {"SC", "south carolina"},
    {"SD", "south dakota"},   {"TN", "tennessee"},      {"TX", "texas"},          {"UT", "utah"},
    {"VT", "vermont"},        {"VA", "virginia"},       {"WA", "washington"},     {"WV", "west virginia"},
    {"WI", "wisconsin"},      {"WY", "wyoming"},        {"DC", "district of columbia"},
}};

constexpr std::array<std::string_view, 7> kIntentWords = {"weather",  "forecast",   "temperature", "how hot",
                                                          "how cold", "raining in", "rain in"};
// The order is a priority: the first marker of this list that occurs anywhere in the query
// decides, even if a later one stands nearer to the end.
constexpr std::array<std::string_view, 4> kPlaceMarkers = {" in ", " for ", " at ", " around "};
// Each suffix is tried once, in this order, on what the earlier ones left: "Oslo weather right
// now" loses " right now" and then " weather".
constexpr std::array<std::string_view, 12> kTimeSuffixes = {
    " right now", " right now?", " today",  " tonight", " tomorrow", " this week",
    " currently", " now",        " please", " weather", " forecast", " temperature"};
// Also tried once each in order, so longer openings come before the words they uncover: "what is
// the current weather Oslo" shrinks to "current weather Oslo", "weather Oslo" and "Oslo".
constexpr std::array<std::string_view, 15> kQuestionPrefixes = {
    "what is the ", "what's the ", "whats the ", "tell me the ", "check the ", "get the ", "how is the ", "how's the ",
    "current ",     "live ",       "weather ",   "forecast ",    "temperature ", "like ",   "the "};

// The units here must agree with the report text, which prints °F and mph and computes °C from
// Fahrenheit. The two forecast days supply the sentences for today and tomorrow.
constexpr std::string_view kForecastQuery =
    "&current=temperature_2m,relative_humidity_2m,apparent_temperature,precipitation,weather_code,wind_speed_10m"
    "&daily=temperature_2m_max,temperature_2m_min,precipitation_probability_max,weather_code"
    "&temperature_unit=fahrenheit&wind_speed_unit=mph&timezone=auto&forecast_days=2";

std::string_view strip_chars(std::string_view text, std::string_view characters) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  // The last position exists here, because the first search has already found a character to keep.
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string_view strip_trailing(std::string_view text, std::string_view characters) {
  const size_t last = text.find_last_not_of(characters);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// Words separated by Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  // The words are views into the argument, so its text must outlive them and stay unchanged.
  std::vector<std::string_view> words;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  // -1 means that the scan is between words; otherwise this is the byte where the current word
  // began.
  int32_t word_start = -1;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 code_point = 0;
    U8_NEXT(bytes, offset, length, code_point);
    // U8_NEXT gives a negative code point for malformed bytes; those count as part of a word and
    // are not passed to the white space test.
    const bool blank = code_point >= 0 && u_isUWhiteSpace(code_point);
    if (blank && word_start >= 0) {
      words.push_back(text.substr(static_cast<size_t>(word_start), static_cast<size_t>(start - word_start)));
      word_start = -1;
    } else if (!blank && word_start < 0) {
      word_start = start;
    }
  }
  if (word_start >= 0) words.push_back(text.substr(static_cast<size_t>(word_start)));
  return words;
}

// Members of the wrong type count as absent.
std::string string_member(const Json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

std::optional<double> number_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// A JSON integer that fits a signed 64-bit value.
std::optional<int64_t> whole_number(const Json& value) {
  // The unsigned case comes first because is_number_integer is true for it as well, and reading a
  // value above INT64_MAX as signed would change it. A float such as 3.0 is not accepted.
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<uint64_t>();
    if (unsigned_value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// Plain decimal notation with the fewest digits that read back as the same value, never an exponent.
std::string plain_decimal(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and tiny
  // values need well over 300 after it. 400 characters hold both.
  std::array<char, 400> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return error == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

std::optional<Json> fetch_json(const std::string& url) {
  auto body = silent_curl_get(url, kRequestTimeLimit);
  if (!body) return std::nullopt;
  return parse_json(*body);
}

// The geocoded place that matches the hint, else the first.
const Json& choose_place(const Json& results, const std::optional<std::string>& hint) {
  // front() requires a non-empty array, which lookup_weather checks beforehand. The returned
  // reference points into that array and is valid only as long as it is.
  if (!hint) return results.front();
  std::string wanted = to_lower_unicode(trim(*hint));
  // A hint of "TX" becomes "texas" and so matches a region named "Texas". A hint that is no state
  // code, such as "fr", stays as it is and can equal a country code.
  if (auto state = expand_us_state_abbrev(wanted)) wanted = std::move(*state);
  for (const Json& candidate : results) {
    const bool matches = to_lower_unicode(string_member(candidate, "admin1")).find(wanted) != std::string::npos ||
                         to_lower_unicode(string_member(candidate, "country")).find(wanted) != std::string::npos ||
                         to_lower_unicode(string_member(candidate, "country_code")) == wanted;
    if (matches) return candidate;
  }
  return results.front();
}

std::string place_label(const Json& place, const std::string& city) {
  const std::string name = string_member(place, "name", city);
  const std::string admin1 = string_member(place, "admin1");
  const std::string country = string_member(place, "country");
  // Without a country the region is left out too; with all three parts the label reads like
  // "Austin, Texas, United States".
  if (country.empty()) return name;
  if (admin1.empty()) return fmt::format("{}, {}", name, country);
  return fmt::format("{}, {}, {}", name, admin1, country);
}

// " Today's forecast: ..." and " Tomorrow: ...", each when that day's high and low are numbers.
std::string forecast_sentences(const Json& forecast) {
  std::string text;
  // The key must be known to exist before the lookup below, as operator[] on a constant JSON
  // object does not allow a missing one.
  if (!forecast.is_object() || !forecast.contains("daily")) return text;
  const Json& daily = forecast["daily"];
  // The daily values are parallel arrays in which one position stands for one day. A null pointer
  // covers a missing key, a member that is no array and an array that is too short.
  auto element = [&daily](const char* key, size_t position) -> const Json* {
    if (!daily.is_object()) return nullptr;
    const auto found = daily.find(key);
    if (found == daily.end() || !found->is_array() || position >= found->size()) return nullptr;
    return &(*found)[position];
  };
  for (const auto& [position, opening] : {std::pair<size_t, std::string_view>{0, " Today's forecast:"},
                                          std::pair<size_t, std::string_view>{1, " Tomorrow:"}}) {
    const Json* high = element("temperature_2m_max", position);
    const Json* low = element("temperature_2m_min", position);
    // Skips just this day, so tomorrow can still be reported when today's figures are incomplete.
    if (high == nullptr || low == nullptr || !high->is_number() || !low->is_number()) continue;
    const Json* chance = element("precipitation_probability_max", position);
    const int64_t precipitation = chance != nullptr ? whole_number(*chance).value_or(0) : 0;
    text += fmt::format("{} High {:.0f}°F / Low {:.0f}°F ({}% precip chance).", opening, high->get<double>(),
                        low->get<double>(), precipitation);
  }
  return text;
}

}  // namespace

std::optional<std::string> expand_us_state_abbrev(std::string_view code) {
  // The size is in bytes, so only two ASCII letters can match in the end. "tx" is raised to "TX"
  // and gives "texas", in lower case like the table.
  if (code.size() != 2) return std::nullopt;
  std::string upper(code);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto& [abbreviation, name] : kUsStates) {
    if (abbreviation == upper) return std::string(name);
  }
  return std::nullopt;
}

std::string wmo_weather_description(int64_t code) {
  switch (code) {
    case 0: return "Clear sky";
    case 1: return "Mainly clear";
    case 2: return "Partly cloudy";
    case 3: return "Overcast";
    // Codes that share a description are grouped, and a code without a case gets the neutral text
    // of the default.
    case 45: case 48: return "Foggy";
    case 51: case 53: case 55: return "Drizzle";
    case 56: case 57: return "Freezing drizzle";
    case 61: return "Light rain";
    case 63: return "Moderate rain";
    case 65: return "Heavy rain";
    case 66: case 67: return "Freezing rain";
    case 71: case 73: case 75: return "Snowfall";
    case 77: return "Snow grains";
    case 80: case 81: case 82: return "Rain showers";
    case 85: case 86: return "Snow showers";
    case 95: return "Thunderstorm";
    case 96: case 99: return "Thunderstorm with hail";
    default: return "Variable conditions";
  }
}

bool asks_about_weather(std::string_view query) {
  const std::string lowered = to_lower_unicode(query);
  return std::any_of(kIntentWords.begin(), kIntentWords.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

std::optional<WeatherPlace> extract_weather_place(std::string_view raw_query) {
  // Matching ignores letter case, so positions are found in the lower-cased text and cut from the
  // original, which keeps its letter case.
  const std::string query = decode_utf8_lossy(raw_query);
  std::string place(trim(query));
  // Lower-casing can change the number of bytes: the Kelvin sign takes three and its lower-case
  // "k" one. Positions found in the lowered text therefore have to be mapped back before the
  // original is cut.
  const LoweredText lowered_query = lower_with_offsets(query);
  for (const std::string_view marker : kPlaceMarkers) {
    // Searching from the end takes the last occurrence: "rain in the evening in Rome" leaves
    // "Rome".
    const size_t found = lowered_query.text.rfind(marker);
    if (found == std::string::npos) continue;
    place = trim(std::string_view(query).substr(lowered_query.original_offset(found + marker.size())));
    break;
  }
  // Outer punctuation goes before the suffix tests, since "Oslo today?" would otherwise not end
  // with " today".
  place = strip_chars(place, " !\"'.?");
  for (const std::string_view suffix : kTimeSuffixes) {
    // Lowered afresh on each pass, because an earlier match may have shortened the place and made
    // old offsets useless.
    const LoweredText lowered = lower_with_offsets(place);
    if (!lowered.text.ends_with(suffix)) continue;
    place.resize(lowered.original_offset(lowered.text.size() - suffix.size()));
    // Removes the separator a suffix leaves behind: "Boston, today" becomes "Boston," and then
    // "Boston".
    place = strip_trailing(place, ", ");
  }
  for (const std::string_view prefix : kQuestionPrefixes) {
    const LoweredText lowered = lower_with_offsets(place);
    if (!lowered.text.starts_with(prefix)) continue;
    place = trim(std::string_view(place).substr(lowered.original_offset(prefix.size())));
  }
  // Happens when nothing but punctuation or filler was left, as in "weather in ?".
  if (place.empty()) return std::nullopt;

  // The first comma divides city from hint: "Paris, France" gives "Paris" with the hint "France",
  // and "Paris," gives no hint.
  if (const size_t comma = place.find(','); comma != std::string::npos) {
    std::string city(trim(std::string_view(place).substr(0, comma)));
    std::string rest(trim(std::string_view(place).substr(comma + 1)));
    if (!city.empty()) {
      return WeatherPlace{std::move(city), rest.empty() ? std::nullopt : std::optional<std::string>(std::move(rest))};
    }
  }
  const auto words = split_white_space(place);
  // At least two words are required, so a lone "LA" stays a city name. "Austin TX" gives "Austin"
  // with the hint "TX", while "New York" is kept whole because "York" is no state code.
  if (words.size() >= 2 && expand_us_state_abbrev(words.back())) {
    std::string city;
    for (size_t index = 0; index + 1 < words.size(); ++index) {
      // Joining with one space also evens out repeated white space inside the city name.
      if (index > 0) city += ' ';
      city += words[index];
    }
    return WeatherPlace{std::move(city), std::string(words.back())};
  }
  return WeatherPlace{std::move(place), std::nullopt};
}

std::optional<WebSearchResult> lookup_weather(std::string_view query) {
  if (!asks_about_weather(query)) return std::nullopt;
  const auto place = extract_weather_place(query);
  if (!place) return std::nullopt;

  // The place is encoded because it is free text going into a URL. Up to five candidates are
  // requested so that the hint has something to choose from.
  const auto geocoded = fetch_json(fmt::format("{}/v1/search?name={}&count=5&language=en&format=json",
                                               endpoints::value(endpoints::kGeocodingUrl), url_encode_basic(place->city)));
  if (!geocoded || !geocoded->is_object()) return std::nullopt;
  const auto results = geocoded->find("results");
  if (results == geocoded->end() || !results->is_array() || results->empty()) return std::nullopt;
  // This refers into the geocoded document, which must stay alive while the coordinates and the
  // label are read.
  const Json& chosen = choose_place(*results, place->hint);
  const auto latitude = number_member(chosen, "latitude");
  const auto longitude = number_member(chosen, "longitude");
  if (!latitude || !longitude) return std::nullopt;
  const std::string label = place_label(chosen, place->city);

  // Coordinates are printed without an exponent, so 35.6895 appears in the URL exactly as
  // "35.6895".
  const auto forecast =
      fetch_json(fmt::format("{}/v1/forecast?latitude={}&longitude={}{}", endpoints::value(endpoints::kForecastUrl),
                             plain_decimal(*latitude), plain_decimal(*longitude), kForecastQuery));
  if (!forecast || !forecast->is_object() || !forecast->contains("current")) return std::nullopt;
  const Json& current = (*forecast)["current"];
  const auto fahrenheit = number_member(current, "temperature_2m");
  // The temperature is the one reading the report cannot do without. Finding it also proves that
  // current is an object, which the weather code lookup below relies on.
  if (!fahrenheit) return std::nullopt;

  // For example, 68 °F gives (68 - 32) * 5 / 9 = 20 °C.
  const double celsius = (*fahrenheit - 32.0) * 5.0 / 9.0;
  // Without a separate reading, the measured temperature is repeated as the felt one.
  const double feels_like = number_member(current, "apparent_temperature").value_or(*fahrenheit);
  const double humidity = number_member(current, "relative_humidity_2m").value_or(0.0);
  const double wind = number_member(current, "wind_speed_10m").value_or(0.0);
  const int64_t code = current.contains("weather_code") ? whole_number(current["weather_code"]).value_or(0) : 0;
  const std::string observed = string_member(current, "time", "now");
  const std::string zone = string_member(*forecast, "timezone_abbreviation");

  // The last placeholder takes the forecast sentences. They bring their own leading space and may
  // be empty, so the text ends properly either way.
  std::string snippet = fmt::format(
      "Live weather for {} (observed {} {}): {:.1f}°F ({:.1f}°C), feels like {:.1f}°F, {}, humidity {:.0f}%, wind "
      "{:.1f} mph.{}",
      label, observed, zone, *fahrenheit, celsius, feels_like, wmo_weather_description(code), humidity, wind,
      forecast_sentences(*forecast));
  return WebSearchResult{fmt::format("Live Weather — {}", label), endpoints::value(endpoints::kWeatherHomePage),
                         std::move(snippet), "Open-Meteo Live Weather"};
}

}  // namespace quorvane::tools
