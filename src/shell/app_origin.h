#pragma once
// The page's origin. Local storage hangs on it, so it never changes: quorvane://app.
#include <string_view>

namespace quorvane::shell {

inline constexpr std::string_view kAppScheme = "quorvane";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "quorvane://app";

// The app's own pages: quorvane://app, quorvane://app/… (with query or fragment).
bool is_app_uri(std::string_view uri);

// What a navigation or window-opening request to `uri` may do.
enum class UriAction {
  OpenInApp,       // the app's own page
  OpenExternally,  // http(s), mailto, tel: the system's handler
  Refuse,          // anything else
};
UriAction classify_uri(std::string_view uri);

}  // namespace quorvane::shell
