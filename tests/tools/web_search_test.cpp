// The search cascade through the real curl against loopback stand-ins: which sources are asked, in
// which order, with which exact query strings, and what each source contributes.
#include <gtest/gtest.h>

#include "search_services.h"
#include "support/temp_home.h"
#include "tools/web_search.h"

using quorvane::Json;
using quorvane::testing::FakeReply;
using quorvane::testing::SearchServices;
using quorvane::tools::run_local_web_search;
using quorvane::tools::WebSearchResult;
namespace formats = quorvane::testing::formats;

namespace {

// Chosen for characters that would change the request if sent as they are: '&' would begin a new
// parameter and '+' would be read as a space.
const std::string kQuery = "A++ & B~";
// Form encoding: each '+' becomes %2B, each space '+', '&' %26 and '~' %7E. The strings below are
// built from this one, so it has to be defined before them.
const std::string kEncoded = "A%2B%2B+%26+B%7E";
const std::string kInstantTarget = "/?q=" + kEncoded + "&format=json&no_html=1&skip_disambig=1";
const std::string kNewsTarget = "/news/search?q=" + kEncoded + "&format=rss";
const std::string kWikiTarget = "/w/api.php?action=query&list=search&srsearch=" + kEncoded + "&srlimit=3&format=json";
const std::string kSearxngTarget = "/search?q=" + kEncoded + "&format=json";

// Each helper sets the reply of one source and leaves the others alone. A source that a test does
// not set up answers with a 404 page.
class WebSearch : public ::testing::Test {
 protected:
  void instant(const std::string& body) { services.instant.answer("/", FakeReply{.body = body}); }
  void news(const std::vector<formats::NewsItem>& items) {
    services.news.answer("/news/search",
                         FakeReply{.content_type = "application/rss+xml", .body = formats::news_rss(kQuery, items)});
  }
  void wiki(const std::vector<Json>& hits) {
    services.wiki.answer("/w/api.php", FakeReply{.body = formats::wikipedia_search(hits)});
  }
  void searxng(const std::vector<Json>& hits) {
    services.searxng.answer("/search", FakeReply{.body = formats::searxng_results(kQuery, hits)});
  }
  void weather_for_paris() {
    services.geocoding.answer(
        "/v1/search", FakeReply{.body = formats::geocoding_results(
                                    {formats::geocoded_place("Paris", 48.85341, 2.3488, "Île-de-France", "France", "FR")})});
    services.forecast.answer("/v1/forecast", FakeReply{.body = formats::forecast({})});
  }
  // Keeps the order of the results, so a comparison checks both which sources contributed and in
  // which sequence.
  std::vector<std::string> engines(const std::vector<WebSearchResult>& results) {
    std::vector<std::string> names;
    for (const auto& result : results) names.push_back(result.engine);
    return names;
  }
  SearchServices services;
};

TEST_F(WebSearch, InstantAnswerWithFourResultsEndsTheSearch) {
  instant(formats::instant_answer("Rust", "Rust is a language.", "https://en.wikipedia.org/wiki/Rust",
                                  {formats::related_topic("Rust (fungus) - A plant disease", "https://ddg.example/a"),
                                   formats::related_topic("Rust Belt", "https://ddg.example/b"),
                                   formats::related_topic("Oxide - rust on iron - chemistry", "https://ddg.example/c"),
                                   formats::related_topic("Never looked at", "https://ddg.example/d")}));
  // No SearXNG address and no weather word, so the instant answer is the first source asked.
  const auto results = run_local_web_search(kQuery, std::nullopt);
  // The abstract and three topics make the four results that end the search. A topic's title is
  // its text up to the first " - ", so the third gives "Oxide" while the snippet keeps everything;
  // "Rust Belt" has no separator and serves as both.
  EXPECT_EQ(results, (std::vector<WebSearchResult>{
                         {"Rust", "https://en.wikipedia.org/wiki/Rust", "Rust is a language.", "DuckDuckGo"},
                         {"Rust (fungus)", "https://ddg.example/a", "Rust (fungus) - A plant disease", "DuckDuckGo"},
                         {"Rust Belt", "https://ddg.example/b", "Rust Belt", "DuckDuckGo"},
                         {"Oxide", "https://ddg.example/c", "Oxide - rust on iron - chemistry", "DuckDuckGo"}}));
  // One logged request proves that neither the news nor the encyclopedia was asked.
  EXPECT_EQ(services.log->lines(), (std::vector<std::string>{"instant " + kInstantTarget}));
  EXPECT_EQ(services.log->all()[0].user_agent, "QuorvaneDesktop/1.0 (+https://maker.example)");
}

TEST_F(WebSearch, TopicGroupsUseUpPlacesAndNewsFollowsAtThreeResults) {
  // Parsed back into JSON because the helper takes the address as text, and this test needs a null
  // there.
  Json answer = quorvane::parse_json(formats::instant_answer(
                    "", "An abstract.", "", {formats::topic_group("See also", {formats::related_topic("In a group", "u")}),
                                             formats::related_topic("First topic", "https://ddg.example/1"),
                                             formats::related_topic("Second topic", "https://ddg.example/2"),
                                             formats::related_topic("Fourth, never looked at", "https://ddg.example/4")}))
                    .value();
  answer["AbstractURL"] = nullptr;  // not a string: the home page stands in
  instant(quorvane::dump_json(answer));
  // Four items are looked at and an item without a title still uses up one of them, so three
  // results remain and the fifth item is out of reach. A missing link becomes the news home page.
  // A missing description becomes the title, with the date in brackets if there is one.
  news({{"", "https://news.example/skipped", "empty title", "Sun, 01 Jun 2025 10:00:00 GMT"},
        {"No link", "", "Told without a link", ""},
        {"Dated", "https://news.example/dated", "", "Sun, 01 Jun 2025 11:00:00 GMT"},
        {"<![CDATA[Plain & <b>bold</b>]]>", "https://news.example/plain", "", ""},
        {"Fifth, never looked at", "https://news.example/5", "x", ""}});
  const auto results = run_local_web_search(kQuery, std::nullopt);
  // The group yields nothing but takes one of the three topic places, leaving the abstract and two
  // topics. Three results are fewer than four, so the news is asked. The abstract counts although
  // its heading is empty.
  EXPECT_EQ(results,
            (std::vector<WebSearchResult>{
                {"", "https://instant.example/", "An abstract.", "DuckDuckGo"},
                {"First topic", "https://ddg.example/1", "First topic", "DuckDuckGo"},
                {"Second topic", "https://ddg.example/2", "Second topic", "DuckDuckGo"},
                {"No link", "https://news.example/news", "Told without a link", "Live Web News"},
                {"Dated", "https://news.example/dated", "Dated (Sun, 01 Jun 2025 11:00:00 GMT)", "Live Web News"},
                {"Plain & bold", "https://news.example/plain", "Plain & bold", "Live Web News"}}));
  // With at least three results in hand the encyclopedia is left out.
  EXPECT_EQ(services.log->lines(), (std::vector<std::string>{"instant " + kInstantTarget, "news " + kNewsTarget}));
}

TEST_F(WebSearch, EncyclopediaWhenFewerThanThree) {
  // Neither an abstract nor topics, so this source adds nothing and the count stays at zero.
  instant(formats::instant_answer("", "", "", {}));
  // The news stand-in answers a 404 page: a successful request without items.
  wiki({formats::wikipedia_hit("Albert Einstein",
                               "<span class=\"searchmatch\">Einstein</span> was a &quot;physicist&quot;"),
        formats::wikipedia_hit("No snippet", ""),
        formats::wikipedia_hit("", "no title"),
        formats::wikipedia_hit("Fourth", "never looked at")});
  const auto results = run_local_web_search(kQuery, std::nullopt);
  // Three hits are looked at, and those without a snippet or a title are dropped without a
  // replacement from the fourth. The space in the title becomes an underscore in the address, tags
  // are removed and &quot; is decoded.
  EXPECT_EQ(results, (std::vector<WebSearchResult>{{"Albert Einstein", services.wiki.base_url() + "/wiki/Albert_Einstein",
                                                    "Einstein was a \"physicist\"", "Wikipedia"}}));
  EXPECT_EQ(services.log->lines(), (std::vector<std::string>{"instant " + kInstantTarget, "news " + kNewsTarget,
                                                             "wiki " + kWikiTarget}));
}

TEST_F(WebSearch, SearxngFirstFiveHitsEndTheSearch) {
  std::vector<Json> hits;
  // One hit more than is taken, to show the cut after five.
  for (int index = 1; index <= 6; ++index) {
    hits.push_back(formats::searxng_hit("Hit " + std::to_string(index), "https://s.example/" + std::to_string(index),
                                        "content " + std::to_string(index)));
  }
  // Indexes count from 0, so this is "Hit 2". Each of the three damaged hits must keep its place
  // in the list instead of being dropped.
  hits[1].erase("title");
  hits[2].erase("url");
  hits[3]["content"] = 7;
  searxng(hits);
  // Both trailing slashes have to go, or the request would not be for "/search" as logged below.
  const auto results = run_local_web_search(kQuery, services.searxng.base_url() + "//");
  // The checks below index up to 4, so a shorter list must stop the test here.
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0], (WebSearchResult{"Hit 1", "https://s.example/1", "content 1", "SearXNG"}));
  EXPECT_EQ(results[1].title, "Result");
  EXPECT_EQ(results[2].url, "");
  EXPECT_EQ(results[3].snippet, "");
  EXPECT_EQ(results[4].title, "Hit 5");
  // Hits from SearXNG end the search at once, so no other source appears in the log.
  EXPECT_EQ(services.log->lines(), (std::vector<std::string>{"searxng " + kSearxngTarget}));
}

TEST_F(WebSearch, SearxngThatYieldsNothingLetsTheCascadeGoOn) {
  searxng({});
  instant(formats::instant_answer("", "", "", {}));
  // One reachable address that finds nothing, then five that cannot lead to a SearXNG server. Each
  // must behave as if none had been given.
  const std::vector<std::optional<std::string>> addresses = {
      services.searxng.base_url(), "   ", std::nullopt, "http://127.0.0.1:1", "-o/tmp/quorvane-should-not-exist",
      "file:///etc/passwd"};
  for (const auto& address : addresses) EXPECT_TRUE(run_local_web_search(kQuery, address).empty());
  // The instant answer was asked after every address; the stand-in only by the first (a closed port,
  // blank, absent and non-web addresses do not reach it, and the last two never reach curl).
  const auto lines = services.log->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "searxng " + kSearxngTarget), 1);
  // Six addresses, six searches, one instant request in each.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "instant " + kInstantTarget), 6);
  // When there is a SearXNG address it is asked before the instant answer.
  EXPECT_EQ(lines.front(), "searxng " + kSearxngTarget);
  // curl takes an argument that begins with -o as the name of an output file, so the address must
  // not reach it in that form.
  EXPECT_FALSE(std::filesystem::exists("/tmp/quorvane-should-not-exist"));
}

TEST_F(WebSearch, WeatherResultCountsTowardsEveryThreshold) {
  weather_for_paris();
  searxng({});
  // With an address given, the search ends after the SearXNG step as soon as the list is not
  // empty. The weather result alone is enough for that, although SearXNG found nothing, so only
  // three requests are logged.
  const auto weather_only = run_local_web_search("weather in Paris", services.searxng.base_url());
  EXPECT_EQ(engines(weather_only), (std::vector<std::string>{"Open-Meteo Live Weather"}));
  ASSERT_EQ(services.log->lines().size(), 3u);
  // Geocoding and forecast come first, so the weather step precedes SearXNG. SearXNG receives the
  // whole query, not just the place.
  EXPECT_EQ(services.log->lines()[2], "searxng /search?q=weather+in+Paris&format=json");

  // Weather plus two instant results: news is asked (3 results), the encyclopedia is not.
  instant(formats::instant_answer("Paris", "Capital of France.", "https://p.example",
                                  {formats::related_topic("Paris weather - climate", "https://p.example/w")}));
  news({{"Heatwave", "https://news.example/h", "Hot days ahead", ""}});
  wiki({formats::wikipedia_hit("Paris", "never asked")});
  // The log still holds the first search's requests; this marks where the second one begins.
  const size_t before = services.log->lines().size();
  // Without an address the weather result does not stop the cascade. One weather and two instant
  // results make three, which is below four, so the news is asked and brings the total to four.
  const auto results = run_local_web_search("weather in Paris", std::nullopt);
  EXPECT_EQ(engines(results), (std::vector<std::string>{"Open-Meteo Live Weather", "DuckDuckGo", "DuckDuckGo",
                                                        "Live Web News"}));
  const auto lines = services.log->lines();
  // Compares only what the second search added. The cast matches the signed type of iterator
  // arithmetic.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
            (std::vector<std::string>{
                "geocoding /v1/search?name=Paris&count=5&language=en&format=json",
                "forecast /v1/forecast?latitude=48.85341&longitude=2.3488&current=temperature_2m,relative_humidity_2m,"
                "apparent_temperature,precipitation,weather_code,wind_speed_10m&daily=temperature_2m_max,"
                "temperature_2m_min,precipitation_probability_max,weather_code&temperature_unit=fahrenheit&wind_speed_"
                "unit=mph&timezone=auto&forecast_days=2",
                "instant /?q=weather+in+Paris&format=json&no_html=1&skip_disambig=1",
                "news /news/search?q=weather+in+Paris&format=rss"}));
}

TEST_F(WebSearch, SlowAndBrokenSourcesAreSkipped) {
  // The instant answer outlasts curl's 6-second limit, the news source is gone, the encyclopedia answers HTML.
  services.instant.answer("/", FakeReply{.body = formats::instant_answer("Late", "Too late", "", {}),
                                         .delay = std::chrono::seconds(9)});
  // Declared after the fixture's own settings, so it overrides the news address and is undone
  // before them when the test ends.
  quorvane::testing::ScopedEnvironment gone{{"QUORVANE_NEWS_SEARCH_URL", "http://127.0.0.1:1"}};
  // The encyclopedia is reachable but its reply is not JSON, so it has to be dropped like a failed
  // request.
  services.wiki.answer("/w/api.php", FakeReply{.status = 503, .content_type = "text/html", .body = "<h1>busy</h1>"});
  // Takes at least the 6 seconds that curl waits for the instant answer.
  EXPECT_TRUE(run_local_web_search(kQuery, std::nullopt).empty());
  EXPECT_EQ(services.log->lines(), (std::vector<std::string>{"instant " + kInstantTarget, "wiki " + kWikiTarget}));
}

TEST_F(WebSearch, WithoutCurlEverySourceFailsQuietly) {
  // Declared before the PATH change, so PATH is restored before this folder is removed.
  quorvane::testing::TempDir empty;
  // The only folder on the search path is empty, so no program can be found by name.
  quorvane::testing::ScopedEnvironment no_programs{{"PATH", empty.path().string()}};
  instant(formats::instant_answer("Never", "never fetched", "", {}));
  // A weather query with a SearXNG address brings the weather step and SearXNG into play besides
  // the other sources, and none of them may throw or report an error.
  EXPECT_TRUE(run_local_web_search("weather in Paris", services.searxng.base_url()).empty());
  EXPECT_TRUE(services.log->lines().empty());
}

}  // namespace
