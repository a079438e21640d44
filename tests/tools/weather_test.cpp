// The weather step: its tables, the place taken from a query, and whole lookups against loopback
// stand-ins of the geocoding and forecast services (through the real curl).
#include <gtest/gtest.h>

#include "search_services.h"
#include "tools/weather.h"

using quorvane::Json;
using quorvane::testing::FakeReply;
using quorvane::testing::SearchServices;
using quorvane::tools::asks_about_weather;
using quorvane::tools::expand_us_state_abbrev;
using quorvane::tools::extract_weather_place;
using quorvane::tools::lookup_weather;
using quorvane::tools::WeatherPlace;
using quorvane::tools::wmo_weather_description;
namespace formats = quorvane::testing::formats;

namespace {

// Follows directly on the longitude, hence the leading '&'. Temperatures are requested in
// Fahrenheit only, and two days cover today and tomorrow.
const std::string kForecastTail =
    "&current=temperature_2m,relative_humidity_2m,apparent_temperature,precipitation,weather_code,wind_speed_10m"
    "&daily=temperature_2m_max,temperature_2m_min,precipitation_probability_max,weather_code"
    "&temperature_unit=fahrenheit&wind_speed_unit=mph&timezone=auto&forecast_days=2";

TEST(WeatherTables, StateCodes) {
  EXPECT_EQ(expand_us_state_abbrev("TX"), "texas");
  EXPECT_EQ(expand_us_state_abbrev("ny"), "new york");
  EXPECT_EQ(expand_us_state_abbrev("Dc"), "district of columbia");
  EXPECT_EQ(expand_us_state_abbrev("wy"), "wyoming");
  // PR and GU are postal codes of territories, not states. Input is not trimmed either: " T" has
  // the right length but no match, and "TX " is one character too long.
  for (const char* other : {"PR", "GU", "XX", "T", "TEX", "", " T", "TX "}) {
    EXPECT_EQ(expand_us_state_abbrev(other), std::nullopt) << other;
  }
  // Tries all 676 pairs of capital letters. The 50 states and DC make 51, so a code added to the
  // table or dropped from it changes the count even if no case above names it.
  int known = 0;
  for (char first = 'A'; first <= 'Z'; ++first) {
    for (char second = 'A'; second <= 'Z'; ++second) known += expand_us_state_abbrev(std::string{first, second}) ? 1 : 0;
  }
  EXPECT_EQ(known, 51);
}

TEST(WeatherTables, WeatherCodes) {
  // Codes without an entry share one fallback text: 98 lies between two known codes, 4 lies just
  // past a known run, and -1 is below the range.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "Clear sky"},       {1, "Mainly clear"},      {2, "Partly cloudy"},   {3, "Overcast"},
      {45, "Foggy"},          {48, "Foggy"},            {53, "Drizzle"},        {57, "Freezing drizzle"},
      {61, "Light rain"},     {63, "Moderate rain"},    {65, "Heavy rain"},     {66, "Freezing rain"},
      {75, "Snowfall"},       {77, "Snow grains"},      {81, "Rain showers"},   {86, "Snow showers"},
      {95, "Thunderstorm"},   {96, "Thunderstorm with hail"}, {99, "Thunderstorm with hail"},
      {98, "Variable conditions"}, {4, "Variable conditions"}, {-1, "Variable conditions"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(wmo_weather_description(code), text) << code;
}

TEST(WeatherPlaceExtraction, QueriesAsATable) {
  // An absent place means that nothing usable was left of the query, which differs from a place
  // without a hint.
  struct Case {
    std::string query;
    std::optional<WeatherPlace> place;
  };
  // Several rules meet here. The last "in" wins, so "Springfield in Illinois" gives Illinois.
  // Trailing time words go before the state is split off: "Portland ME today" becomes "Portland
  // ME", then Portland with hint ME. The first comma divides place and hint, so "Rome, Lazio, IT"
  // keeps "Lazio, IT" together, but with nothing before the comma the text stays whole. A bare
  // "weather" is returned as its own place.
  const std::vector<Case> cases = {
      {"What's the weather in Paris right now?", WeatherPlace{"Paris", std::nullopt}},
      {"weather in Austin, TX", WeatherPlace{"Austin", "TX"}},
      {"how cold is it in Portland ME today", WeatherPlace{"Portland", "ME"}},
      {"forecast for Paris, France", WeatherPlace{"Paris", "France"}},
      {"is it raining in Springfield in Illinois", WeatherPlace{"Illinois", std::nullopt}},
      {"Tell me the weather for the Bay Area", WeatherPlace{"Bay Area", std::nullopt}},
      {"weather", WeatherPlace{"weather", std::nullopt}},
      {"WEATHER IN MÜNCHEN", WeatherPlace{"MÜNCHEN", std::nullopt}},
      {"weather at İzmir tonight", WeatherPlace{"İzmir", std::nullopt}},  // lower-casing İ changes its length
      {"temperature around New York NY this week", WeatherPlace{"New York", "NY"}},
      {"weather in St. Louis, ", WeatherPlace{"St. Louis", std::nullopt}},
      {"weather in , France", WeatherPlace{", France", std::nullopt}},
      {"what is the weather like in \"Oslo\"!", WeatherPlace{"Oslo", std::nullopt}},
      {"weather for the current temperature", WeatherPlace{"current", std::nullopt}},  // each prefix once, in order
      {"Live weather in Rome, Lazio, IT please", WeatherPlace{"Rome", "Lazio, IT"}},
      {"What's the weather in ?", std::nullopt},
      {"forecast for ...", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_weather_place(c.query), c.place) << c.query;
}

TEST(WeatherPlaceExtraction, IntentWords) {
  // Case does not matter, and "rain" counts only when "in" follows or as "raining".
  for (const char* query : {"weather", "FORECAST?", "Temperature now", "how hot is it", "HOW COLD", "raining in x",
                            "rain in spain"}) {
    EXPECT_TRUE(asks_about_weather(query)) << query;
  }
  // Parts of words do not count: "rainy" contains "rain", and "hot dogs" lacks the "how" before
  // "hot".
  for (const char* query : {"whether to go", "rainy", "hot dogs", "rain", ""}) {
    EXPECT_FALSE(asks_about_weather(query)) << query;
  }
}

class WeatherLookup : public ::testing::Test {
 protected:
  // A later call replaces the earlier reply, which lets one test go through several replies. An
  // empty list stands for a place nobody knows.
  void geocode(const std::vector<Json>& places) {
    services.geocoding.answer("/v1/search", FakeReply{.body = formats::geocoding_results(places)});
  }
  // Takes raw text rather than JSON so that a test can also send a malformed reply.
  void forecast(const std::string& body) { services.forecast.answer("/v1/forecast", FakeReply{.body = body}); }
  SearchServices services;
  const Json paris = formats::geocoded_place("Paris", 48.85341, 2.3488, "Île-de-France", "France", "FR");
};

TEST_F(WeatherLookup, ParisWithTwoDaysOfForecast) {
  geocode({paris});
  forecast(formats::forecast({}));
  const auto result = lookup_weather("What's the weather in Paris right now?");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->title, "Live Weather — Paris, Île-de-France, France");
  EXPECT_EQ(result->url, "https://weather.example/");
  EXPECT_EQ(result->engine, "Open-Meteo Live Weather");
  // Celsius is worked out from the Fahrenheit reading: (68.0 - 32) * 5 / 9 = 20.0. The first daily
  // entry becomes today's forecast and the second tomorrow's.
  EXPECT_EQ(result->snippet,
            "Live weather for Paris, Île-de-France, France (observed 2025-06-01T14:45 CEST): 68.0°F (20.0°C), feels "
            "like 66.2°F, Partly cloudy, humidity 55%, wind 7.4 mph. Today's forecast: High 75°F / Low 59°F (20% "
            "precip chance). Tomorrow: High 72°F / Low 55°F (65% precip chance).");
  // Geocoding has to come first because the forecast is asked by coordinates. These must appear
  // with the digits they came with, neither rounded nor padded.
  EXPECT_EQ(services.log->lines(),
            (std::vector<std::string>{"geocoding /v1/search?name=Paris&count=5&language=en&format=json",
                                      "forecast /v1/forecast?latitude=48.85341&longitude=2.3488" + kForecastTail}));
  for (const auto& request : services.log->all()) {
    // The address in brackets comes from the QUORVANE_MAKER_WEB_ADDRESS setting, and both services
    // must see it.
    EXPECT_EQ(request.user_agent, "QuorvaneDesktop/1.0 (+https://maker.example)");
  }
}

TEST_F(WeatherLookup, StateHintPicksTheMatchingPlace) {
  // The wrong Austin comes first, so simply taking the first hit would fail. TX expands to
  // "texas", which has to match "Texas" regardless of case.
  geocode({formats::geocoded_place("Austin", 43.66663, -92.97464, "Minnesota", "United States", "US"),
           formats::geocoded_place("Austin", 30.26715, -97.74306, "Texas", "United States", "US")});
  // Without daily entries the text has to stop after the wind, with no empty forecast sentence.
  forecast(formats::forecast({.forecast_days = 0}));
  const auto result = lookup_weather("weather in Austin, TX");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->title, "Live Weather — Austin, Texas, United States");
  EXPECT_TRUE(result->snippet.ends_with("wind 7.4 mph.")) << result->snippet;
  // Stops the test before the index below could reach past the end of the log.
  ASSERT_EQ(services.log->lines().size(), 2u);
  EXPECT_EQ(services.log->lines()[1],
            "forecast /v1/forecast?latitude=30.26715&longitude=-97.74306" + kForecastTail);
}

TEST_F(WeatherLookup, CountryHintAndLabels) {
  // The hint "fr" matches the country code FR of the second hit. That hit has no region, and the
  // label must skip it rather than show two commas in a row.
  geocode({formats::geocoded_place("Paris", 33.66094, -95.55551, "Texas", "United States", "US"),
           formats::geocoded_place("Paris", 48.85341, 2.3488, "", "France", "FR")});
  // A single day gives today's sentence and no "Tomorrow".
  forecast(formats::forecast({.forecast_days = 1}));
  const auto result = lookup_weather("forecast for Paris, fr");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->title, "Live Weather — Paris, France");
  EXPECT_TRUE(result->snippet.ends_with("mph. Today's forecast: High 75°F / Low 59°F (20% precip chance)."))
      << result->snippet;

  // Without a country the region is dropped as well, so the label is just "Springfield". The same
  // place with its country, tried next, shows all three parts.
  Json no_country = formats::geocoded_place("Springfield", 39.80172, -89.64371, "Illinois", "", "US");
  geocode({no_country});
  EXPECT_EQ(lookup_weather("weather in Springfield")->title, "Live Weather — Springfield");
  geocode({formats::geocoded_place("Springfield", 39.80172, -89.64371, "Illinois", "United States", "US")});
  EXPECT_EQ(lookup_weather("weather in Springfield")->title, "Live Weather — Springfield, Illinois, United States");
}

TEST_F(WeatherLookup, MembersOfTheWrongTypeTakeTheirDefaults) {
  geocode({paris});
  // 71.96 is shown as 72.0, and (71.96 - 32) * 5 / 9 gives 22.2.
  Json document = formats::forecast_document({.temperature_f = 71.96});
  document["current"]["relative_humidity_2m"] = "humid";
  // A floating-point 2.0 is not accepted as an integer code. The default 0 applies and reads
  // "Clear sky", where an integer 2 would read "Partly cloudy".
  document["current"]["weather_code"] = 2.0;
  // A missing time becomes "now". The missing time zone further down becomes empty text, which
  // leaves the space before the bracket in "now )".
  document["current"].erase("time");
  // Without a felt temperature the measured one is repeated, not zero.
  document["current"].erase("apparent_temperature");
  document["current"]["wind_speed_10m"] = nullptr;
  document.erase("timezone_abbreviation");
  // A probability that is no number counts as 0% and does not cost today's sentence.
  document["daily"]["precipitation_probability_max"] = {"x"};
  // Index 1 is tomorrow. Its low is no longer a number, and the expected text has no "Tomorrow"
  // part at all.
  document["daily"]["temperature_2m_min"][1] = "cold";
  forecast(quorvane::dump_json(document));
  const auto result = lookup_weather("weather in Paris");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->snippet,
            "Live weather for Paris, Île-de-France, France (observed now ): 72.0°F (22.2°C), feels like 72.0°F, "
            "Clear sky, humidity 0%, wind 0.0 mph. Today's forecast: High 75°F / Low 59°F (0% precip chance).");
}

TEST_F(WeatherLookup, FailuresEndTheStepWithNothing) {
  // Not about the weather: no request at all.
  EXPECT_FALSE(lookup_weather("capital of France"));
  // The query is tested for weather words before anything is sent.
  EXPECT_TRUE(services.log->lines().empty());

  geocode({});
  EXPECT_FALSE(lookup_weather("weather in Atlantis"));
  // The latitude is text and the longitude is absent, so this hit has no usable coordinates to ask
  // a forecast for.
  services.geocoding.answer("/v1/search", FakeReply{.body = R"({"results":[{"name":"Nowhere","latitude":"1"}]})"});
  EXPECT_FALSE(lookup_weather("weather in Nowhere"));
  services.geocoding.answer("/v1/search", FakeReply{.status = 500, .content_type = "text/html", .body = "<h1>oops</h1>"});
  EXPECT_FALSE(lookup_weather("weather in Paris"));
  // Geocoding failed each time: the forecast was never asked.
  for (const auto& line : services.log->lines()) EXPECT_TRUE(line.starts_with("geocoding ")) << line;

  geocode({paris});
  // The temperature is the one reading without a default: unlike humidity or wind, a wrong type
  // here gives up the whole result.
  forecast(R"({"current":{"temperature_2m":"warm"}})");
  EXPECT_FALSE(lookup_weather("weather in Paris"));
  forecast("not json");
  EXPECT_FALSE(lookup_weather("weather in Paris"));
}

}  // namespace
