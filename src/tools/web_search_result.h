#pragma once
// One web search hit, as the page receives it: {title, url, snippet, engine} in this order.
#include <string>

#include "common/json.h"

namespace quorvane::tools {

struct WebSearchResult {
  std::string title;
  std::string url;
  std::string snippet;
  std::string engine;

  bool operator==(const WebSearchResult&) const = default;
};

inline Json to_json(const WebSearchResult& result) {
  return Json{{"title", result.title}, {"url", result.url}, {"snippet", result.snippet}, {"engine", result.engine}};
}

}  // namespace quorvane::tools
