#pragma once
// Serves the embedded page under quorvane://app/: each request is looked up in the asset table,
// decompressed, and answered with its content type, "Cache-Control: no-cache" and, for HTML
// documents, that document's own content security policy.
#include <webkit2/webkit2.h>

#include <functional>

#include "shell/embedded_assets.h"

namespace quorvane::shell {

// A route served before the assets: answers true when it took the request (and finishes it).
using SchemeRoute = std::function<bool(WebKitURISchemeRequest*)>;

// Registers the scheme on `context` and marks it secure (microphone, Web Crypto) and CORS-enabled.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& table, SchemeRoute route = {});

}  // namespace quorvane::shell
