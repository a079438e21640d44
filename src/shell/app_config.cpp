/*
 * Builds the fixed application record from literals, checks the two texts that have a grammar, and
 * draws the window icon from a grid of characters. build_app_config() runs once from top to
 * bottom: the version text is split into three numbers, the development URL is checked but kept as
 * text, and the grid becomes RGBA bytes. The parsing helpers report bad text by throwing
 * std::invalid_argument, so a caller gets a complete record or none. app_start_uri() stands apart
 * and joins a window's relative page to the app origin.
 */
#include "shell/app_config.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "shell/app_origin.h"

namespace quorvane::shell {
namespace {

// The monogram, row by row: '#' white, anything else black.
constexpr std::array<std::string_view, kIconSize> kMonogram{
    "................................", "................................", "................................",
    "...........##########...........", ".........##############.........", "........####........####........",
    ".......###............###.......", "......###..............###......", "......###..............###......",
    ".....###................###.....", ".....###................###.....", ".....###................###.....",
    ".....###................###.....", ".....###................###.....", ".....###................###.....",
    ".....###................###.....", ".....###................###.....", ".....###.........##.....###.....",
    "......###........###...###......", "......###.........###..###......", ".......###.........######.......",
    "........####.......#####........", ".........###############........", "...........##########.####......",
    "......................####......", ".......................####.....", "................................",
    "................................", "................................", "................................",
    "................................", "................................"};

// The array type fixes the number of rows, so only widths need checking. A row left out of the
// initialiser would be an empty view, and its size of 0 fails here too.
constexpr bool monogram_is_square() {
  for (const std::string_view row : kMonogram) {
    if (row.size() != kIconSize) return false;
  }
  return true;
}
static_assert(monogram_is_square());

IconPixels render_monogram() {
  IconPixels pixels{};
  for (size_t row = 0; row < kIconSize; ++row) {
    for (size_t column = 0; column < kIconSize; ++column) {
      const uint8_t level = kMonogram[row][column] == '#' ? 255 : 0;
      // Rows lie top to bottom without padding, four bytes to a pixel: the first '#', at row 3 and
      // column 11, lands at (3 * 32 + 11) * 4 = 428.
      const size_t at = (row * kIconSize + column) * 4;
      pixels[at] = pixels[at + 1] = pixels[at + 2] = level;
      pixels[at + 3] = 255;
    }
  }
  return pixels;
}

uint64_t parse_number(std::string_view text, const std::string& whole) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars succeeds on a leading run of digits, so the end test is what rejects "6-beta". A
  // value beyond 64 bits arrives as an error, and "01" is refused while a lone "0" passes.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || (text.size() > 1 && text[0] == '0')) {
    throw std::invalid_argument("not a semantic version: " + whole);
  }
  return value;
}

// http(s)://host[:port]/…; throws otherwise.
void check_http_url(const std::string& url) {
  const size_t scheme_end = url.find("://");
  const std::string_view scheme = std::string_view(url).substr(0, scheme_end);
  // Without "://" the scheme view spans the whole text, so a bare "http" is caught by the npos
  // test alone. The comparison is case-sensitive.
  if (scheme_end == std::string::npos || (scheme != "http" && scheme != "https")) {
    throw std::invalid_argument("not an http URL: " + url);
  }
  const size_t host_start = scheme_end + 3;
  const size_t host_end = url.find_first_of(":/?#", host_start);
  if (host_end == host_start || host_start >= url.size()) throw std::invalid_argument("URL without a host: " + url);
}

}  // namespace

SemanticVersion parse_semantic_version(const std::string& text) {
  const size_t first = text.find('.');
  const size_t second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
  if (second == std::string::npos) throw std::invalid_argument("not a semantic version: " + text);
  const std::string_view view(text);
  return {parse_number(view.substr(0, first), text), parse_number(view.substr(first + 1, second - first - 1), text),
          parse_number(view.substr(second + 1), text)};
}

AppConfig build_app_config() {
  AppConfig config;
  config.product_name = "Quorvane AI";
  config.version = parse_semantic_version("1.0.6");
  config.identifier = "com.quorvane.node";
  config.development_url = "http://localhost:1420/";
  check_http_url(config.development_url);
  config.main_window = WindowConfig{"main", "index.html", "Quorvane AI \u2014 Sovereign Node & Personal Assistant",
                                    1280, 850, 960, 640, true};
  config.default_window_icon = render_monogram();
  return config;
}

std::string app_start_uri(const WindowConfig& window) { return std::string(kAppOrigin) + "/" + window.url; }

}  // namespace quorvane::shell
