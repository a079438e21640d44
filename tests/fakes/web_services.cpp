#include "fakes/web_services.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

namespace quorvane::testing {

namespace asio = boost::asio;

void RequestLog::add(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

// Returns a copy made under the lock, so a caller can walk it while servers go on adding requests.
std::vector<RecordedRequest> RequestLog::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> RequestLog::lines() const {
  std::vector<std::string> lines;
  for (const RecordedRequest& request : all()) lines.push_back(request.service + " " + request.target);
  return lines;
}

FakeWebService::FakeWebService(std::string name, std::shared_ptr<RequestLog> log) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->log = std::move(log);
  // Port 0 lets the system pick a free port, which base_url() reads back from the loop. The
  // handler captures the shared state and not `this`, so a connection does not depend on this
  // object staying alive.
  auto started = loop_.start("127.0.0.1", 0, [state = state_](asio::ip::tcp::socket socket, ConnectionSlot) {
    serve(state, std::move(socket));
  });
  if (!started) throw std::runtime_error("fake " + state_->name + " cannot listen: " + started.error());
}

// Stops the loop while state_ and loop_ both still exist.
FakeWebService::~FakeWebService() { loop_.stop(); }

// A second call for the same path replaces the reply, but a connection that has already copied the
// old one still sends it. A `path` with a query would not match, because serve() cuts the query
// off before the lookup.
void FakeWebService::answer(const std::string& path, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[path] = std::move(reply);
}

std::string FakeWebService::base_url() const { return "http://127.0.0.1:" + std::to_string(loop_.port()); }

void FakeWebService::serve(std::shared_ptr<State> state, asio::ip::tcp::socket accepted) {
  // The coroutine outlives this call, so it holds the socket and the state through shared pointers
  // of its own.
  auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(accepted));
  asio::co_spawn(
      socket->get_executor(),
      [state, socket]() -> asio::awaitable<void> {
        auto request = co_await read_http_request(*socket);
        if (!request) co_return;
        // Logged before the lookup and the delay, so a request shows up even if it gets the 404 or
        // its client gives up waiting. A request that could not be read is not logged.
        state->log->add({state->name, request->method, request->target, request->header("User-Agent").value_or("")});
        // "/search?q=a" gives "/search"; without a '?' find() returns npos and substr() keeps the
        // whole target.
        const std::string path = request->target.substr(0, request->target.find('?'));
        FakeReply reply{404, "text/html; charset=utf-8", "<html><body><h1>404 Not Found</h1></body></html>"};
        {
          // The reply is copied and the lock released before the next co_await. Holding it across
          // the delay would block answer() and the other connections for that long.
          std::lock_guard lock(state->mutex);
          if (const auto found = state->replies.find(path); found != state->replies.end()) reply = found->second;
        }
        if (reply.delay.count() > 0) {
          // Waiting on a timer suspends only this coroutine; a sleep would hold up the thread that
          // runs it.
          asio::steady_timer timer(socket->get_executor(), reply.delay);
          co_await timer.async_wait(asio::use_awaitable);
        }
        // The length is counted in bytes, as HTTP needs, so bodies with multi-byte UTF-8
        // characters are framed correctly.
        co_await write_all(*socket, "HTTP/1.1 " + std::to_string(reply.status) + " " +
                                        std::string(status_reason(reply.status)) + "\r\nContent-Type: " +
                                        reply.content_type + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + reply.body);
        // Shutdown fails if the peer has already gone; taking the error code keeps that from
        // throwing.
        boost::system::error_code ignored;
        socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      },
      asio::detached);
}

namespace formats {

// Only the title, address and content vary; the remaining fields are the same for every hit, so
// hits cannot be told apart by score or engine.
Json searxng_hit(const std::string& title, const std::string& url, const std::string& content) {
  return Json{{"url", url},
              {"title", title},
              {"content", content},
              {"engine", "duckduckgo"},
              {"template", "default.html"},
              {"engines", {"duckduckgo", "brave"}},
              {"positions", {1}},
              {"score", 2.0},
              {"category", "general"}};
}

// number_of_results stays 0 even when hits are given, so a reader has to go by the results array
// and not by the count.
std::string searxng_results(const std::string& query, const std::vector<Json>& hits) {
  return dump_json(Json{{"query", query},
                        {"number_of_results", 0},
                        {"results", hits},
                        {"answers", Json::array()},
                        {"corrections", Json::array()},
                        {"infoboxes", Json::array()},
                        {"suggestions", Json::array()},
                        {"unresponsive_engines", Json::array()}});
}

// The text appears twice, plain in Text and inside a link in Result, and is not escaped for HTML.
Json related_topic(const std::string& text, const std::string& first_url) {
  return Json{{"FirstURL", first_url},
              {"Icon", {{"Height", ""}, {"URL", ""}, {"Width", ""}}},
              {"Result", "<a href=\"" + first_url + "\">" + text + "</a>"},
              {"Text", text}};
}

// A group has Topics but no Text or FirstURL of its own, so a reader must descend into it to find
// entries. Groups and plain topics can be mixed in the list given to instant_answer().
Json topic_group(const std::string& name, const std::vector<Json>& topics) {
  return Json{{"Name", name}, {"Topics", topics}};
}

// An empty abstract also empties AbstractSource and Type, while the heading and related topics are
// still written, which gives a reply whose only content is its topics.
std::string instant_answer(const std::string& heading, const std::string& abstract_text,
                           const std::string& abstract_url, const std::vector<Json>& related_topics) {
  return dump_json(Json{{"Abstract", abstract_text},
                        {"AbstractSource", abstract_text.empty() ? "" : "Wikipedia"},
                        {"AbstractText", abstract_text},
                        {"AbstractURL", abstract_url},
                        {"Answer", ""},
                        {"AnswerType", ""},
                        {"Definition", ""},
                        {"DefinitionSource", ""},
                        {"DefinitionURL", ""},
                        {"Entity", ""},
                        {"Heading", heading},
                        {"Image", ""},
                        {"ImageHeight", 0},
                        {"ImageIsLogo", 0},
                        {"ImageWidth", 0},
                        {"Infobox", ""},
                        {"Redirect", ""},
                        {"RelatedTopics", related_topics},
                        {"Results", Json::array()},
                        {"Type", abstract_text.empty() ? "" : "A"},
                        {"meta", {{"id", "wikipedia_fathead"}, {"name", "Wikipedia"}}}});
}

// Values are inserted as they are, so the caller must pass text already escaped for XML: a title
// "A & B" has to arrive as "A &amp; B" for the feed to be well formed.
std::string news_rss(const std::string& query, const std::vector<NewsItem>& items) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><rss version=\"2.0\" "
      "xmlns:News=\"https://www.bing.com:443/news/search?q=" + query + "&amp;format=rss\"><channel><title>" + query +
      " - BingNews</title><link>https://www.bing.com:443/news/search?q=" + query +
      "&amp;format=rss</link><description>Search results</description><image><url>http://www.bing.com/s/a/bing_p.png"
      "</url><title>" + query + "</title><link>https://www.bing.com:443/news/search?q=" + query +
      "</link></image><copyright>Copyright © 2025 Microsoft. All rights reserved.</copyright>";
  for (const NewsItem& item : items) {
    xml += "<item><title>" + item.title + "</title>";
    // An empty link or date leaves its element out instead of writing an empty one, so a test can
    // present an item that lacks it.
    if (!item.link.empty()) xml += "<link>" + item.link + "</link>";
    xml += "<description>" + item.description + "</description>";
    if (!item.pub_date.empty()) xml += "<pubDate>" + item.pub_date + "</pubDate>";
    xml += "<News:Source>Example Wire</News:Source></item>";
  }
  return xml + "</channel></rss>";
}

// Every hit carries the same pageid, so tests must tell hits apart by title or snippet.
Json wikipedia_hit(const std::string& title, const std::string& snippet) {
  return Json{{"ns", 0},           {"title", title},         {"pageid", 736},
              {"size", 251301},    {"wordcount", 23522},     {"snippet", snippet},
              {"timestamp", "2025-05-30T12:00:00Z"}};
}

// totalhits follows the number of hits passed in, but the continue offset is 3 whatever that
// number is.
std::string wikipedia_search(const std::vector<Json>& hits) {
  return dump_json(Json{{"batchcomplete", ""},
                        {"continue", {{"sroffset", 3}, {"continue", "-||"}}},
                        {"query", {{"searchinfo", {{"totalhits", hits.size()}}}, {"search", hits}}}});
}

Json geocoded_place(const std::string& name, double latitude, double longitude, const std::string& admin1,
                    const std::string& country, const std::string& country_code) {
  Json place{{"id", 2988507},
             {"name", name},
             {"latitude", latitude},
             {"longitude", longitude},
             {"elevation", 42.0},
             {"feature_code", "PPLC"},
             {"country_code", country_code},
             {"timezone", "Europe/Paris"},
             {"population", 2138551}};
  // An empty country or admin1 leaves the key out altogether; country_code is written even when
  // empty.
  if (!country.empty()) place["country"] = country;
  if (!admin1.empty()) place["admin1"] = admin1;
  return place;
}

std::string geocoding_results(const std::vector<Json>& places) {
  return dump_json(Json{{"results", places}, {"generationtime_ms", 0.61}});
}

// Returns the document unserialised, so a test can change or remove keys before dumping it.
Json forecast_document(const Conditions& c) {
  Json daily{{"time", Json::array()},
             {"temperature_2m_max", Json::array()},
             {"temperature_2m_min", Json::array()},
             {"precipitation_probability_max", Json::array()},
             {"weather_code", Json::array()}};
  const double highs[] = {75.4, 71.6};
  const double lows[] = {58.6, 55.1};
  const int chances[] = {20, 65};
  // The second bound keeps the index inside the two-element tables: forecast_days of 1 gives one
  // entry per array (75.4, 58.6, 20), and 5 still gives two.
  for (int day = 0; day < c.forecast_days && day < 2; ++day) {
    daily["time"].push_back(day == 0 ? "2025-06-01" : "2025-06-02");
    daily["temperature_2m_max"].push_back(highs[day]);
    daily["temperature_2m_min"].push_back(lows[day]);
    daily["precipitation_probability_max"].push_back(chances[day]);
    daily["weather_code"].push_back(c.weather_code);
  }
  Json document{{"latitude", 48.86},
                {"longitude", 2.3399997},
                {"generationtime_ms", 0.12},
                {"utc_offset_seconds", 7200},
                {"timezone", "Europe/Paris"},
                {"timezone_abbreviation", c.zone},
                {"elevation", 43.0},
                {"current_units", {{"time", "iso8601"}, {"interval", "seconds"}, {"temperature_2m", "°F"}}},
                {"current",
                 {{"time", c.time},
                  {"interval", 900},
                  {"temperature_2m", c.temperature_f},
                  {"relative_humidity_2m", c.humidity},
                  {"apparent_temperature", c.apparent_f},
                  {"precipitation", 0.0},
                  {"weather_code", c.weather_code},
                  {"wind_speed_10m", c.wind_mph}}}};
  // With zero or fewer days both daily keys are absent, rather than present with empty arrays.
  if (c.forecast_days > 0) {
    document["daily_units"] = Json{{"time", "iso8601"}, {"temperature_2m_max", "°F"}};
    document["daily"] = daily;
  }
  return document;
}

std::string forecast(const Conditions& conditions) { return dump_json(forecast_document(conditions)); }

}  // namespace formats

}  // namespace quorvane::testing
