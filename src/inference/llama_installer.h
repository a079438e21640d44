#pragma once
// Fetches llama-server from the latest llama.cpp release when none is found: the release listing,
// this platform's archive (checked against its published digest when the listing gives one), unpacked
// into the bin folder by unzip.
#include <string>

#include "common/result.h"

namespace quorvane::inference {

Result<std::string> install_llama_server_binary();

}  // namespace quorvane::inference
