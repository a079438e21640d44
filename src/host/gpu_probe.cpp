/*
 * Describes the GPU by running nvidia-smi and reading the first line of its CSV output.
 * detect_gpu_info ties the steps together: run, parse, and on failure of either build a record
 * from the memory figures it was given. The parser works by column position, so the query's field
 * order and the parser's indexes must change together.
 */
#include "host/gpu_probe.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "common/process.h"
#include "common/text.h"

namespace quorvane::host {
namespace {

// Text up to the first line feed, without it and without a carriage return right before it.
std::string_view first_line(std::string_view text) {
  const size_t end = text.find('\n');
  // Without a line feed a final carriage return stays; the caller's trim removes it.
  if (end == std::string_view::npos) return text;
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Empty fields are kept so that later columns hold their positions: "a,,b" gives three pieces.
// Empty text gives one empty piece, which the parser then rejects as too few.
std::vector<std::string_view> split_trimmed(std::string_view line, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = line.find(separator, start);
    pieces.push_back(trim(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// An optional '+', then the digits of the whole text; a value beyond the type fails.
template <typename Unsigned>
std::optional<Unsigned> parse_unsigned(std::string_view text) {
  // from_chars takes no leading plus, so one is dropped here. A second sign still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Unsigned value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The whole field must be a number: "55 %" is refused, not read as 55.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decimal or exponent syntax with an optional sign over the whole text ("inf" and "nan" included).
std::optional<float> parse_float(std::string_view text) {
  // The plus stays when another sign follows, because "+-5" would otherwise be read as -5. A lone
  // "+" also stays and fails in from_chars.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  float value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<DetectedGpuInfo> parse_nvidia_smi_output(std::string_view stdout_text) {
  const std::vector<std::string_view> pieces = split_trimmed(trim(first_line(stdout_text)), ',');
  if (pieces.size() < 3) return std::nullopt;
  DetectedGpuInfo gpu;
  gpu.name = std::string(pieces[0]);
  gpu.vendor = "nvidia";
  gpu.backend = "CUDA";
  gpu.vram_total_mb = parse_unsigned<uint64_t>(pieces[1]).value_or(8192);
  // Unreadable free memory counts as all of it free. If both memory fields are unreadable, total
  // and free are both 8192.
  gpu.vram_free_mb = parse_unsigned<uint64_t>(pieces[2]).value_or(gpu.vram_total_mb);
  if (pieces.size() >= 4) gpu.temperature_c = parse_float(pieces[3]);
  if (pieces.size() >= 5) gpu.utilization_pct = parse_unsigned<uint32_t>(pieces[4]);
  if (pieces.size() >= 6) gpu.power_watts = parse_float(pieces[5]);
  gpu.integrated = false;
  // A power reading alone doesn't make the record live; temperature or utilization must have been
  // read.
  gpu.live = gpu.temperature_c.has_value() || gpu.utilization_pct.has_value();
  return gpu;
}

DetectedGpuInfo fallback_gpu_info(uint64_t total_memory_mb, uint64_t available_memory_mb) {
  DetectedGpuInfo gpu;
  gpu.name = "System memory (no NVIDIA GPU detected)";
  gpu.vendor = "cpu";
  gpu.backend = "CPU";
  // Multiplying first loses less to rounding: 7 gives 21 / 4 = 5, while dividing first would give
  // 3.
  gpu.vram_total_mb = total_memory_mb * 3 / 4;
  gpu.vram_free_mb = available_memory_mb;
  gpu.integrated = true;
  gpu.live = false;
  return gpu;
}

DetectedGpuInfo detect_gpu_info(uint64_t total_memory_mb, uint64_t available_memory_mb, const GpuProbeOptions& options) {
  RunOptions run;
  run.time_limit = options.time_limit;
  run.max_output_bytes = 64 * 1024;
  // `nounits` matters: a value such as "24576 MiB" would fail the whole-field number check and be
  // replaced by a default.
  const auto output = run_program({"nvidia-smi",
                                   "--query-gpu=name,memory.total,memory.free,temperature.gpu,utilization.gpu,power.draw",
                                   "--format=csv,noheader,nounits"},
                                  run);
  // A run that didn't start, timed out, or ended with a failure status goes to the fallback, and
  // so does a first line with fewer than three fields.
  if (output && !output->timed_out && output->status.success()) {
    if (auto gpu = parse_nvidia_smi_output(output->stdout_text)) return *gpu;
  }
  return fallback_gpu_info(total_memory_mb, available_memory_mb);
}

}  // namespace quorvane::host
