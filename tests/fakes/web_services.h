#pragma once
// Loopback stand-ins of the outside web services the search asks (SearXNG, the DuckDuckGo instant
// answer API, Bing News RSS, the Wikipedia search API, Open-Meteo geocoding and forecast). Each
// stand-in is a real HTTP server on 127.0.0.1 (port 0) that answers canned replies by path and
// records every request, in one log shared by all stand-ins of a test, so the order of the cascade
// and the exact query strings can be checked. The reply builders write each service's own format.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/http_server.h"
#include "common/json.h"

namespace quorvane::testing {

struct RecordedRequest {
  std::string service;  // the stand-in's name
  std::string method;
  std::string target;   // path and query exactly as sent
  std::string user_agent;
};

// Requests of every stand-in, in arrival order.
class RequestLog {
 public:
  void add(RecordedRequest request);
  std::vector<RecordedRequest> all() const;
  // "service target" lines, the easiest form to compare.
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

struct FakeReply {
  unsigned status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::chrono::milliseconds delay{0};  // before the reply is written
};

class FakeWebService {
 public:
  FakeWebService(std::string name, std::shared_ptr<RequestLog> log);
  ~FakeWebService();
  FakeWebService(const FakeWebService&) = delete;
  FakeWebService& operator=(const FakeWebService&) = delete;

  // Replies to requests for `path` (the target without its query); other paths get a 404 page.
  void answer(const std::string& path, FakeReply reply);
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

 private:
  // Shared with connections still being answered (a delayed reply may outlive the stand-in).
  struct State {
    std::string name;
    std::shared_ptr<RequestLog> log;
    std::mutex mutex;
    std::map<std::string, FakeReply> replies;
  };
  static void serve(std::shared_ptr<State> state, boost::asio::ip::tcp::socket socket);

  std::shared_ptr<State> state_;
  ServerLoop loop_;
};

// Reply builders in the services' own formats.
namespace formats {

Json searxng_hit(const std::string& title, const std::string& url, const std::string& content);
std::string searxng_results(const std::string& query, const std::vector<Json>& hits);

Json related_topic(const std::string& text, const std::string& first_url);
Json topic_group(const std::string& name, const std::vector<Json>& topics);
std::string instant_answer(const std::string& heading, const std::string& abstract_text,
                           const std::string& abstract_url, const std::vector<Json>& related_topics);

struct NewsItem {
  std::string title;
  std::string link;
  std::string description;
  std::string pub_date;
};
std::string news_rss(const std::string& query, const std::vector<NewsItem>& items);

Json wikipedia_hit(const std::string& title, const std::string& snippet);
std::string wikipedia_search(const std::vector<Json>& hits);

Json geocoded_place(const std::string& name, double latitude, double longitude, const std::string& admin1,
                    const std::string& country, const std::string& country_code);
std::string geocoding_results(const std::vector<Json>& places);

struct Conditions {
  double temperature_f = 68.0;
  double apparent_f = 66.2;
  int humidity = 55;
  double wind_mph = 7.4;
  int weather_code = 2;
  std::string time = "2025-06-01T14:45";
  std::string zone = "CEST";
  int forecast_days = 2;  // entries of the daily arrays
};
Json forecast_document(const Conditions& conditions);
std::string forecast(const Conditions& conditions);

}  // namespace formats

}  // namespace quorvane::testing
