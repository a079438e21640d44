#include "inference/curl_program.h"

#include "common/endpoints.h"

namespace quorvane::inference {

std::vector<std::pair<std::string, std::string>> curl_environment() {
  const std::string bundle = endpoints::value(endpoints::kCaBundle);
  if (bundle.empty()) return {};
  return {{"CURL_CA_BUNDLE", bundle}};
}

bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace quorvane::inference
