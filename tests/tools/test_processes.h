#pragma once
// Small helpers of the tools tests: reading a whole file, and waiting for a process to be gone
// (support/waiting.h).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/waiting.h"

namespace quorvane::testing {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvane::testing
