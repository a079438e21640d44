#pragma once
// Answers the page's requests under quorvane://app/.local-engines/ by relaying them to the local
// engine (see local_engine_relay.h) and streaming the reply back as it arrives.
#include <webkit2/webkit2.h>

#include <string>

namespace quorvane::shell {

// True when `path` belongs to the relay (the request is then answered by relay_local_engine).
bool is_local_engine_path(const char* path);

// Called on the main thread from the scheme handler; finishes `request` later.
void relay_local_engine(WebKitURISchemeRequest* request, const std::string& launch_token);

}  // namespace quorvane::shell
