/*
 * Two independent functions that share no state. Each logs a start line, blocks its calling thread
 * for a fixed wait and returns text whose only variable parts are the input's length in
 * hexadecimal and, for the second, the style.
 */
#include "inference/media_placeholders.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "common/output.h"

namespace quorvane::inference {
using namespace std::chrono_literals;

// A 26-byte path gives "PoCD_SHA256_1A_CLEANSED", so two paths of equal length get the same tag.
std::string cleanse_dataset_vae(std::string_view dataset_path) {
  print_line(fmt::format("Running VAE Latent Reconstruction pre-pass on {}...", dataset_path));
  std::this_thread::sleep_for(500ms);
  std::string tag = fmt::format("PoCD_SHA256_{:X}_CLEANSED", dataset_path.size());
  print_line(fmt::format("VAE Denoising complete. Proof-of-Clean-Data Hash: {}", tag));
  return tag;
}

std::pair<std::vector<uint8_t>, std::string> apply_glaze_shield(const std::vector<uint8_t>& raw_bytes,
                                                                 std::string_view shield_style) {
  print_line(fmt::format("Applying Glaze/Nightshade adversarial shield ({}) to {} bytes...", shield_style,
                         raw_bytes.size()));
  std::this_thread::sleep_for(400ms);
  std::vector<uint8_t> shielded = raw_bytes;
  // Works on the copy, so the caller's bytes stay as they were. The cast wraps the sum: 250
  // becomes 1. Ten bytes change at 0 and 8; empty input skips the loop.
  for (size_t index = 0; index < shielded.size(); index += 8) shielded[index] = static_cast<uint8_t>(shielded[index] + 7);
  return {std::move(shielded), fmt::format("C2PA_SIG_GLAZE_{:X}_{}", raw_bytes.size(), shield_style)};
}

}  // namespace quorvane::inference
