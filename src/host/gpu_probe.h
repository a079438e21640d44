#pragma once
// The graphics processor as the host record reports it: the first GPU that `nvidia-smi` lists, else a
// fallback built from the machine's memory figures.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::host {

struct DetectedGpuInfo {
  std::string name;
  std::string vendor;
  std::string backend;
  std::optional<float> temperature_c;
  std::optional<uint32_t> utilization_pct;
  std::optional<float> power_watts;
  uint64_t vram_total_mb = 0;
  uint64_t vram_free_mb = 0;
  bool integrated = false;
  bool live = false;
};

struct GpuProbeOptions {
  // nvidia-smi can hang on a wedged driver; past this the probe gives up and takes the fallback.
  std::chrono::milliseconds time_limit{10'000};
};

// The record read from nvidia-smi's CSV output (first line only); nullopt when the line holds fewer
// than three fields.
std::optional<DetectedGpuInfo> parse_nvidia_smi_output(std::string_view stdout_text);

// No NVIDIA GPU answered: the models run from system memory. Three quarters of the total memory counts
// as usable video memory, the available memory as free.
DetectedGpuInfo fallback_gpu_info(uint64_t total_memory_mb, uint64_t available_memory_mb);

// Asks nvidia-smi (found on PATH); never fails.
DetectedGpuInfo detect_gpu_info(uint64_t total_memory_mb, uint64_t available_memory_mb,
                                const GpuProbeOptions& options = {});

}  // namespace quorvane::host
