#pragma once
// Every outside service of the web search as a loopback stand-in, with the settings pointed at them
// for the life of the object, and one request log shared by all of them.
#include <memory>

#include "fakes/web_services.h"
#include "scoped_environment.h"

namespace quorvane::testing {

struct SearchServices {
  std::shared_ptr<RequestLog> log = std::make_shared<RequestLog>();
  FakeWebService searxng{"searxng", log};
  FakeWebService instant{"instant", log};
  FakeWebService news{"news", log};
  FakeWebService wiki{"wiki", log};
  FakeWebService geocoding{"geocoding", log};
  FakeWebService forecast{"forecast", log};
  // The settings, also handed to child processes (the bridge) as extra environment.
  std::vector<std::pair<std::string, std::string>> settings() const {
    return {{"QUORVANE_INSTANT_ANSWER_URL", instant.base_url()},
            {"QUORVANE_INSTANT_ANSWER_HOME", "https://instant.example/"},
            {"QUORVANE_NEWS_SEARCH_URL", news.base_url()},
            {"QUORVANE_NEWS_HOME", "https://news.example/news"},
            {"QUORVANE_ENCYCLOPEDIA_URL", wiki.base_url()},
            {"QUORVANE_GEOCODING_URL", geocoding.base_url()},
            {"QUORVANE_FORECAST_URL", forecast.base_url()},
            {"QUORVANE_WEATHER_HOME", "https://weather.example/"},
            {"QUORVANE_MAKER_WEB_ADDRESS", "https://maker.example"}};
  }

  SearchServices() {
    for (const auto& [name, value] : settings()) environment.set(name, value);
  }
  ScopedEnvironment environment;
};

}  // namespace quorvane::testing
