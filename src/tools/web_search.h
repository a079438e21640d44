#pragma once
// The local web search: a fixed cascade of public sources asked one after the other through curl
// (live weather, the user's SearXNG, the instant-answer service, a news feed, the encyclopedia),
// stopping once enough results are held. A failed source is skipped; the search itself never fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/web_search_result.h"

namespace quorvane::tools {

std::vector<WebSearchResult> run_local_web_search(std::string_view query, const std::optional<std::string>& searxng_url);

}  // namespace quorvane::tools
