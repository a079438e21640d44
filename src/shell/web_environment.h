#pragma once
// What every app view shares: one web context (the asset scheme, automation), website data that
// persists in the data directory's "webview" folder, one settings object and one user-content manager
// carrying the bridge script and its message handler.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "shell/embedded_assets.h"

namespace quorvane::shell {

struct WebEnvironment {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitSettings* settings = nullptr;
  bool automation = false;
};

struct WebEnvironmentOptions {
  std::filesystem::path website_data_dir;  // local storage, cookies, caches
  std::string launch_token;                // baked into the bridge script
  bool automation = false;                 // lets WebKitWebDriver drive the views
};

WebEnvironment create_web_environment(const AssetTable& assets, const WebEnvironmentOptions& options);

// A new top-level app view on the shared environment.
WebKitWebView* create_app_view(const WebEnvironment& environment);

// A view for a window the page opens, related to (same process and content manager as) `opener`.
WebKitWebView* create_related_view(const WebEnvironment& environment, WebKitWebView* opener);

}  // namespace quorvane::shell
