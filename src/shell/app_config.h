#pragma once
// The fixed application record read once at start-up: identity, the one configured window, the page's
// start address and the default window icon. Built on the context thread; a value that does not
// parse throws there, which ends the process with status 101.
#include <array>
#include <cstdint>
#include <string>

namespace quorvane::shell {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
};

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the app origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
};

// 32 x 32 RGBA, every pixel opaque: the monogram in white on black.
inline constexpr int kIconSize = 32;
using IconPixels = std::array<uint8_t, kIconSize * kIconSize * 4>;

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  std::string development_url;
  WindowConfig main_window;
  IconPixels default_window_icon{};
};

// Throws std::invalid_argument when the version or the development URL does not parse.
SemanticVersion parse_semantic_version(const std::string& text);

AppConfig build_app_config();

// The page address a window label starts on ("quorvane://app/index.html").
std::string app_start_uri(const WindowConfig& window);

}  // namespace quorvane::shell
