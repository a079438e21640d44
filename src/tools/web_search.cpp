/*
 * Answers a query by asking several web sources in turn and collecting their hits in one vector.
 * run_local_web_search encodes the query once, puts a weather result first if there is one, then
 * calls the source functions, which append to the vector handed to them. A failed fetch or a reply
 * of the wrong shape adds nothing and raises no error, so the number of results held so far
 * decides whether a later source is asked. The order of the calls is therefore also the order of
 * the hits.
 */
#include "tools/web_search.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/endpoints.h"
#include "common/json.h"
#include "common/text.h"
#include "tools/curl_get.h"
#include "tools/weather.h"
#include "tools/web_text.h"

namespace quorvane::tools {
namespace {

constexpr std::string_view kSearxngTimeLimit = "8";
constexpr std::string_view kRequestTimeLimit = "6";
constexpr size_t kSearxngHits = 5;
constexpr size_t kRelatedTopics = 3;
constexpr size_t kNewsItems = 4;
constexpr size_t kEncyclopediaHits = 3;

// A member's text when it is a string; `fallback` otherwise (wrong types count as absent).
std::string text_member(const Json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The pointer leads into the object passed in, so it is valid only while the caller keeps that
// reply alive. Null stands for a missing key, a wrong type or a non-object.
const Json* array_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_array() ? &*found : nullptr;
}

std::optional<Json> fetch_json(const std::string& url, std::string_view time_limit) {
  auto body = silent_curl_get(url, time_limit);
  if (!body) return std::nullopt;
  return parse_json(*body);
}

// True when the instance answered with a results array (possibly empty).
bool ask_searxng(std::string address, const std::string& encoded_query, std::vector<WebSearchResult>& results) {
  while (address.ends_with('/')) address.pop_back();
  const auto reply = fetch_json(fmt::format("{}/search?q={}&format=json", address, encoded_query), kSearxngTimeLimit);
  if (!reply) return false;
  const Json* hits = array_member(*reply, "results");
  if (hits == nullptr) return false;
  for (size_t index = 0; index < std::min(hits->size(), kSearxngHits); ++index) {
    // A hit that is no object still gives a result, titled "Result" with an empty url and snippet,
    // because text_member answers with its fallback.
    const Json& hit = (*hits)[index];
    results.push_back({text_member(hit, "title", "Result"), text_member(hit, "url"), text_member(hit, "content"),
                       "SearXNG"});
  }
  return true;
}

void ask_instant_answer(std::string_view query, const std::string& encoded_query,
                        std::vector<WebSearchResult>& results) {
  const auto reply =
      fetch_json(fmt::format("{}/?q={}&format=json&no_html=1&skip_disambig=1",
                             endpoints::value(endpoints::kInstantAnswerUrl), encoded_query),
                 kRequestTimeLimit);
  if (!reply) return;
  const std::string abstract = text_member(*reply, "AbstractText");
  if (!abstract.empty()) {
    results.push_back({text_member(*reply, "Heading", std::string(query)),
                       text_member(*reply, "AbstractURL", endpoints::value(endpoints::kInstantAnswerHomePage)),
                       abstract, "DuckDuckGo"});
  }
  const Json* topics = array_member(*reply, "RelatedTopics");
  if (topics == nullptr) return;
  // The limit counts entries looked at, not results added: an entry skipped below for lacking
  // either string still uses up one of the three places.
  for (size_t index = 0; index < std::min(topics->size(), kRelatedTopics); ++index) {
    const Json& topic = (*topics)[index];
    if (!topic.is_object()) continue;
    const auto text = topic.find("Text");
    const auto link = topic.find("FirstURL");
    if (text == topic.end() || link == topic.end() || !text->is_string() || !link->is_string()) continue;
    const std::string whole = text->get<std::string>();
    // "Rust - A language" gets the title "Rust" and keeps the whole text as snippet. Without " - "
    // the find gives npos and the title is the whole text.
    results.push_back({whole.substr(0, whole.find(" - ")), link->get<std::string>(), whole, "DuckDuckGo"});
  }
}

void ask_news(const std::string& encoded_query, std::vector<WebSearchResult>& results) {
  auto body = silent_curl_get(
      fmt::format("{}/news/search?q={}&format=rss", endpoints::value(endpoints::kNewsSearchUrl), encoded_query),
      kRequestTimeLimit);
  if (!body) return;
  std::vector<std::string_view> items;
  std::string_view rest = *body;
  size_t start = rest.find("<item>");
  while (start != std::string_view::npos && items.size() < kNewsItems) {
    // Positions are relative to the shortened view, and 6 is the length of "<item>". For
    // "x<item>A<item>B" start is 1, the view becomes "A<item>B" and "A" is taken; the next round
    // takes "B", where next is npos and ends the loop. The views point into body, which must
    // outlive them.
    rest.remove_prefix(start + 6);
    const size_t next = rest.find("<item>");
    items.push_back(rest.substr(0, next));
    start = next;
  }
  for (const std::string_view item : items) {
    const std::string title = extract_xml_tag(item, "title").value_or("");
    if (title.empty()) continue;
    const std::string link = extract_xml_tag(item, "link").value_or("");
    const std::string description = extract_xml_tag(item, "description").value_or("");
    const std::string date = extract_xml_tag(item, "pubDate").value_or("");
    const std::string& summary = description.empty() ? title : description;
    results.push_back({title, link.empty() ? endpoints::value(endpoints::kNewsHomePage) : link,
                       date.empty() ? summary : fmt::format("{} ({})", summary, date), "Live Web News"});
  }
}

void ask_encyclopedia(const std::string& encoded_query, std::vector<WebSearchResult>& results) {
  const std::string base = endpoints::value(endpoints::kEncyclopediaUrl);
  const auto reply = fetch_json(
      fmt::format("{}/w/api.php?action=query&list=search&srsearch={}&srlimit=3&format=json", base, encoded_query),
      kRequestTimeLimit);
  // The reply is const, so indexing it cannot add a missing key; "query" has to be known to exist
  // before it is read.
  if (!reply || !reply->is_object() || !reply->contains("query")) return;
  const Json* hits = array_member((*reply)["query"], "search");
  if (hits == nullptr) return;
  for (size_t index = 0; index < std::min(hits->size(), kEncyclopediaHits); ++index) {
    const Json& hit = (*hits)[index];
    const std::string title = text_member(hit, "title");
    const std::string snippet = strip_html_tags(text_member(hit, "snippet"));
    if (title.empty() || snippet.empty()) continue;
    std::string article = title;
    std::replace(article.begin(), article.end(), ' ', '_');
    results.push_back({title, fmt::format("{}/wiki/{}", base, article), snippet, "Wikipedia"});
  }
}

}  // namespace

std::vector<WebSearchResult> run_local_web_search(std::string_view query, const std::optional<std::string>& searxng_url) {
  const std::string encoded_query = url_encode_basic(query);
  std::vector<WebSearchResult> results;

  if (auto weather = lookup_weather(query)) results.push_back(std::move(*weather));

  if (searxng_url && !trim(*searxng_url).empty()) {
    // An answering instance ends the search once anything is held, the weather result included.
    if (ask_searxng(*searxng_url, encoded_query, results) && !results.empty()) return results;
  }

  ask_instant_answer(query, encoded_query, results);
  // The two limits differ on purpose of the count: with exactly three results the news feed is
  // still asked, the encyclopedia is not. Weather plus one abstract makes two, so news is asked;
  // if that adds nothing, two is still below three and the encyclopedia follows.
  if (results.size() <= 3) ask_news(encoded_query, results);
  if (results.size() < 3) ask_encyclopedia(encoded_query, results);
  return results;
}

}  // namespace quorvane::tools
