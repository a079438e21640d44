/*
 * Builds the machine record from the kernel's own figures: text files under a proc root first,
 * sysinfo(2) for what they lack, the affinity mask for the thread count and a GPU probe.
 * collect_host_telemetry reads memory before it probes the GPU, because the probe takes the total
 * and available megabytes as inputs. to_json then turns the finished struct into the page's
 * object. This code keeps no state between calls, so memory and uptime are read afresh each time.
 */
#include "host/host_telemetry.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace quorvane::host {
namespace {

constexpr uint64_t kKibPerMib = 1024;

// The value in kB of a "Name:   1234 kB" line of /proc/meminfo.
std::optional<uint64_t> meminfo_kib(const std::string& text, std::string_view name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The length test guards the index that follows, and the colon test demands the whole name:
    // "MemTotal" must not match a longer key that merely begins with it.
    if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 || line[name.size()] != ':') continue;
    std::istringstream fields(line.substr(name.size() + 1));
    uint64_t value = 0;
    if (fields >> value) return value;
    // The first line with the name decides; if no number follows it, later lines are not searched.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  // Reads to the end of the stream instead of asking for a size, since files under /proc report a
  // length of 0. An empty file gives an empty string, not nullopt.
  text << file.rdbuf();
  return text.str();
}

// JSON has no NaN or infinity, so such readings become absent here and null in the record.
std::optional<float> finite(std::optional<float> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

HostMemory read_host_memory(const std::filesystem::path& proc_root) {
  std::optional<uint64_t> total_kib;
  std::optional<uint64_t> available_kib;
  std::optional<uint64_t> uptime;
  if (const auto meminfo = read_text(proc_root / "meminfo")) {
    total_kib = meminfo_kib(*meminfo, "MemTotal");
    available_kib = meminfo_kib(*meminfo, "MemAvailable");
  }
  if (const auto uptime_text = read_text(proc_root / "uptime")) {
    double seconds = 0;
    // Only the first number counts, and its fraction is cut: "12345.67 54321.00" gives 12345. Text
    // that does not parse leaves uptime empty, so sysinfo can still fill it.
    if (std::istringstream(*uptime_text) >> seconds && seconds >= 0) uptime = static_cast<uint64_t>(seconds);
  }
  struct sysinfo info {};
  const bool have_sysinfo = ::sysinfo(&info) == 0;
  if (have_sysinfo) {
    // sysinfo counts memory in blocks of mem_unit bytes: 4194304 blocks of 4096 bytes come to
    // 16777216 KiB. A unit of 0 is taken as 1 so the product does not vanish.
    const uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    if (!total_kib) total_kib = uint64_t{info.totalram} * unit / 1024;
    // Without MemAvailable, free plus buffers is the closest the kernel offers.
    if (!available_kib) available_kib = (uint64_t{info.freeram} + uint64_t{info.bufferram}) * unit / 1024;
    if (!uptime && info.uptime >= 0) uptime = static_cast<uint64_t>(info.uptime);
  }
  HostMemory memory;
  memory.uptime_seconds = uptime.value_or(0);
  // Leaves before the division by the total below; the uptime is already set and is still
  // returned.
  if (!total_kib || *total_kib == 0) return memory;
  memory.total_memory_mb = *total_kib / kKibPerMib;
  memory.available_memory_mb = std::min(available_kib.value_or(0), *total_kib) / kKibPerMib;
  // Available memory is capped at the total, so this unsigned subtraction cannot wrap.
  const uint64_t used_kib = *total_kib - std::min(available_kib.value_or(0), *total_kib);
  // Adding half the total rounds to the nearest percent: 10200 used of 16000 is 63.75 and gives
  // 64, where plain division would give 63.
  memory.memory_load_percent = static_cast<uint32_t>((used_kib * 100 + *total_kib / 2) / *total_kib);
  return memory;
}

uint64_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first because a process may be confined to fewer processors than are
  // online. The call can fail where the kernel's mask is larger than cpu_set_t, and then the
  // online count is used.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<uint64_t>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint64_t>(online) : 8;
}

HostTelemetry collect_host_telemetry(const GpuProbeOptions& gpu_options) {
  HostTelemetry telemetry;
  telemetry.cpu_cores = available_parallelism();
  telemetry.memory = read_host_memory();
  telemetry.os_name = "linux";
  telemetry.gpu =
      detect_gpu_info(telemetry.memory.total_memory_mb, telemetry.memory.available_memory_mb, gpu_options);
  return telemetry;
}

Json to_json(const HostTelemetry& telemetry) {
  const DetectedGpuInfo& gpu = telemetry.gpu;
  const auto temperature = finite(gpu.temperature_c);
  const auto power = finite(gpu.power_watts);
  Json record = Json::object();
  record["cpu_cores"] = telemetry.cpu_cores;
  record["total_memory_mb"] = telemetry.memory.total_memory_mb;
  record["available_memory_mb"] = telemetry.memory.available_memory_mb;
  record["memory_load_percent"] = telemetry.memory.memory_load_percent;
  record["uptime_seconds"] = telemetry.memory.uptime_seconds;
  record["os_name"] = telemetry.os_name;
  record["gpu_name"] = gpu.name;
  record["gpu_vram_mb"] = gpu.vram_total_mb;
  record["gpu_free_vram_mb"] = gpu.vram_free_mb;
  record["gpu_vendor"] = gpu.vendor;
  record["recommended_backend"] = gpu.backend;
  record["is_integrated_gpu"] = gpu.integrated;
  record["gpu_temp_c"] = temperature ? Json(json_f32(*temperature)) : Json(nullptr);
  record["gpu_utilization_pct"] = gpu.utilization_pct ? Json(*gpu.utilization_pct) : Json(nullptr);
  record["gpu_power_watts"] = power ? Json(json_f32(*power)) : Json(nullptr);
  record["telemetry_live"] = gpu.live;
  return record;
}

}  // namespace quorvane::host
