/*
 * Checks the host's memory and uptime figures from three sides: a folder of hand-written proc
 * files, an empty folder, and the running machine through the bridge process. The proc root is an
 * argument of the reader, which lets the first two tests control its input. The last test compares
 * the command's answer with a second read made in this process.
 */
#include "host/host_telemetry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/bridge_session.h"
#include "support/temp_home.h"

using quorvane::host::read_host_memory;
using quorvane::testing::TempDir;

namespace {

void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(HostMemory, ReadsMeminfoAndUptime) {
  TempDir proc;
  write_file(proc.path() / "meminfo",
             "MemTotal:       16384000 kB\nMemFree:         1000000 kB\nMemAvailable:    4096000 kB\n");
  write_file(proc.path() / "uptime", "3723.45 12345.67\n");
  const auto memory = read_host_memory(proc.path());
  // 16384000 kB / 1024 = 16000 MB, and 4096000 / 1024 = 4000.
  EXPECT_EQ(memory.total_memory_mb, 16000u);
  EXPECT_EQ(memory.available_memory_mb, 4000u);
  // The load is the share not available: (16000 - 4000) / 16000 = 75%. Counting from MemFree would
  // give about 93%.
  EXPECT_EQ(memory.memory_load_percent, 75u);
  // The fraction of 3723.45 is dropped.
  EXPECT_EQ(memory.uptime_seconds, 3723u);
}

TEST(HostMemory, MissingFiguresComeFromTheKernelNotFromInventedValues) {
  TempDir proc;  // no meminfo, no uptime: sysinfo(2) answers
  const auto memory = read_host_memory(proc.path());
  EXPECT_GT(memory.total_memory_mb, 0u);
  EXPECT_LE(memory.available_memory_mb, memory.total_memory_mb);
  EXPECT_LE(memory.memory_load_percent, 100u);
  EXPECT_GT(memory.uptime_seconds, 0u);
}

TEST(HostTelemetryCommand, AnswersTheRealHostWithoutNvidiaSmi) {
  quorvane::testing::TempHome home;
  TempDir empty_path;
  // A PATH holding one empty folder keeps nvidia-smi from being found by name, even on a machine
  // that has it.
  quorvane::testing::BridgeSession bridge({{"PATH", empty_path.path().native()}});
  const auto answer = bridge.invoke("get_host_telemetry_cmd");
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (const auto& item : answer->items()) keys.push_back(item.key());
  // Comparing vectors fixes the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu_cores", "total_memory_mb", "available_memory_mb",
                                             "memory_load_percent", "uptime_seconds", "os_name", "gpu_name",
                                             "gpu_vram_mb", "gpu_free_vram_mb", "gpu_vendor", "recommended_backend",
                                             "is_integrated_gpu", "gpu_temp_c", "gpu_utilization_pct",
                                             "gpu_power_watts", "telemetry_live"}));
  const auto meminfo = read_host_memory();
  EXPECT_EQ((*answer)["os_name"], "linux");
  EXPECT_GE((*answer)["cpu_cores"].get<uint64_t>(), 1u);
  EXPECT_EQ((*answer)["total_memory_mb"].get<uint64_t>(), meminfo.total_memory_mb);
  // Without a GPU tool the answer gives three quarters of main memory, for example 12000 of 16000.
  EXPECT_EQ((*answer)["gpu_vram_mb"].get<uint64_t>(), meminfo.total_memory_mb * 3 / 4);
  EXPECT_EQ((*answer)["gpu_vendor"], "cpu");
  EXPECT_EQ((*answer)["is_integrated_gpu"], true);
  EXPECT_EQ((*answer)["telemetry_live"], false);
  EXPECT_TRUE((*answer)["gpu_temp_c"].is_null());
}

}  // namespace
