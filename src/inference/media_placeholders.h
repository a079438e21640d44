#pragma once
// Stand-ins for media features the system does not perform yet: each waits a fixed time and answers a
// tag built from the length of its input.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::inference {

// "PoCD_SHA256_{len:X}_CLEANSED" after 500 ms; the path is never opened.
std::string cleanse_dataset_vae(std::string_view dataset_path);

// The bytes with 7 added (mod 256) at every index that is a multiple of 8, and
// "C2PA_SIG_GLAZE_{len:X}_{style}", after 400 ms.
std::pair<std::vector<uint8_t>, std::string> apply_glaze_shield(const std::vector<uint8_t>& raw_bytes,
                                                                 std::string_view shield_style);

}  // namespace quorvane::inference
