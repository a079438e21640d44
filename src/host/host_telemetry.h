#pragma once
// The host record of the node dashboard: processor threads, memory, uptime, operating system and GPU.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "host/gpu_probe.h"

namespace quorvane::host {

// Memory and uptime as this machine reports them.
struct HostMemory {
  uint64_t total_memory_mb = 0;
  uint64_t available_memory_mb = 0;
  uint32_t memory_load_percent = 0;
  uint64_t uptime_seconds = 0;
};

// Reads /proc/meminfo (MemTotal, MemAvailable) and /proc/uptime under `proc_root`; where a figure is
// missing there, sysinfo(2) supplies it. A figure neither source gives reads 0 (unknown), never an
// invented value.
HostMemory read_host_memory(const std::filesystem::path& proc_root = "/proc");

struct HostTelemetry {
  uint64_t cpu_cores = 8;
  HostMemory memory;
  std::string os_name;
  DetectedGpuInfo gpu;
};

// Hardware threads this process may run on; 8 when that cannot be read.
uint64_t available_parallelism();

HostTelemetry collect_host_telemetry(const GpuProbeOptions& gpu_options = {});

// The record as the page receives it: 16 keys in a fixed order, absent or non-finite values as null.
Json to_json(const HostTelemetry& telemetry);

}  // namespace quorvane::host
