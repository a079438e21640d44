/*
 * Checks how the output of nvidia-smi becomes GPU fields, by putting a shell script of that name
 * first on PATH and calling detect_gpu_info(). One test runs a table of output lines, one makes
 * the script fail or hang, and the last parses text directly and compares the JSON record. PATH
 * belongs to the whole process, so fakes must be destroyed in the reverse order of their creation
 * and these tests must not share a process with threads that rely on PATH.
 */
#include "host/gpu_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "host/host_telemetry.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;
using quorvane::host::detect_gpu_info;
using quorvane::host::DetectedGpuInfo;
using quorvane::testing::TempDir;

namespace {

// Puts a fake `nvidia-smi` (a shell script body) first on PATH for the life of the object.
class FakeNvidiaSmi {
 public:
  explicit FakeNvidiaSmi(const std::string& body) : saved_path_(std::getenv("PATH")) {
    const auto script = folder_.path() / "nvidia-smi";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run; Linux refuses to execute a file still open for writing.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (folder_.path().native() + ":" + saved_path_).c_str(), 1);
  }
  // Runs before folder_ is destroyed, so PATH stops naming the folder first.
  ~FakeNvidiaSmi() { ::setenv("PATH", saved_path_.c_str(), 1); }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TempDir folder_;
  std::string saved_path_;
};

// Rows may stop early: members left out keep their defaults, zero or an empty optional.
struct ParseCase {
  const char* label;
  const char* output;  // what the fake prints (printf format)
  std::optional<std::string> name;  // nullopt: the fallback is expected
  uint64_t total = 0;
  uint64_t free = 0;
  std::optional<float> temperature;
  std::optional<uint32_t> utilization;
  std::optional<float> power;
  // In the table this is false wherever temperature and utilization are both empty, even if power
  // was read, as in the "minus one" row.
  bool live = false;
};

// The doubled backslash reaches the shell as \n, which its printf turns into a newline. The text
// sits inside single quotes, so a row must not contain a quote, and a percent sign would have to
// be doubled. 4294967296 is one more than a uint32_t can hold.
const ParseCase kParseCases[] = {
    {"full line", "NVIDIA GeForce RTX 4090, 24564, 23012, 41, 3, 27.51\\n", "NVIDIA GeForce RTX 4090", 24564, 23012,
     41.0f, 3u, 27.51f, true},
    {"no spaces", "RTX A2000,6138,5900,35,0,9.1", "RTX A2000", 6138, 5900, 35.0f, 0u, 9.1f, true},
    {"two GPUs: first line only", "GPU A, 100, 50, 30, 1, 2\\r\\nGPU B, 200, 150, 31, 2, 3\\n", "GPU A", 100, 50, 30.0f,
     1u, 2.0f, true},
    {"free not numeric takes the total", "Tesla T4, 15360, [N/A]", "Tesla T4", 15360, 15360, {}, {}, {}, false},
    {"total not numeric is 8192", "Tesla T4, N/A, [N/A]", "Tesla T4", 8192, 8192, {}, {}, {}, false},
    {"power not numeric", "L4, 23034, 22000, 50, 7, [N/A]", "L4", 23034, 22000, 50.0f, 7u, {}, true},
    {"utilisation of minus one", "L4, 1, 1, [N/A], -1, 5", "L4", 1, 1, {}, {}, 5.0f, false},
    {"utilisation beyond 32 bits", "L4, 1, 1, [N/A], 4294967296", "L4", 1, 1, {}, {}, {}, false},
    {"plus sign and exponent", "L4, +2048, +1024, 4.5e1, +9, +1e2", "L4", 2048, 1024, 45.0f, 9u, 100.0f, true},
    {"fields beyond the sixth are ignored", "X, 10, 5, 1, 2, 3, junk, more", "X", 10, 5, 1.0f, 2u, 3.0f, true},
    {"two pieces", "GPU, 1024\\n", std::nullopt},
    {"empty output", "", std::nullopt},
};

TEST(GpuProbe, ReadsTheFirstLineOfTheFakeProgram) {
  for (const auto& entry : kParseCases) {
    SCOPED_TRACE(entry.label);
    FakeNvidiaSmi fake(std::string("printf '") + entry.output + "'");
    const DetectedGpuInfo gpu = detect_gpu_info(32768, 20000);
    if (!entry.name) {
      EXPECT_EQ(gpu.vendor, "cpu");
      // Three quarters of the first argument: 32768 * 3 / 4 = 24576.
      EXPECT_EQ(gpu.vram_total_mb, 24576u);
      continue;
    }
    EXPECT_EQ(gpu.name, *entry.name);
    EXPECT_EQ(gpu.vendor, "nvidia");
    EXPECT_EQ(gpu.backend, "CUDA");
    EXPECT_FALSE(gpu.integrated);
    EXPECT_EQ(gpu.vram_total_mb, entry.total);
    EXPECT_EQ(gpu.vram_free_mb, entry.free);
    EXPECT_EQ(gpu.temperature_c, entry.temperature);
    EXPECT_EQ(gpu.utilization_pct, entry.utilization);
    EXPECT_EQ(gpu.power_watts, entry.power);
    EXPECT_EQ(gpu.live, entry.live);
  }
}

TEST(GpuProbe, ProgramFailuresTakeTheFallback) {
  // Only the hanging program meets a short limit (its answer is the same whether or not it printed
  // first); the others end on their own, however long a busy machine takes to start them.
  const struct {
    const char* label;
    // The first script prints six readable fields, so only its exit status can reject it. In the
    // last, exec lets sleep take over the shell's process, so killing that process leaves no
    // sleeping child.
    const char* body;
    std::chrono::milliseconds limit = 120s;
  } cases[] = {
      {"non-zero exit with a usable line", "echo 'GPU, 1, 1, 1, 1, 1'; exit 9"},
      {"killed by a signal", "echo 'GPU, 1, 1'; kill -9 $$"},
      {"hangs past the time limit", "echo 'GPU, 1, 1'; exec sleep 30", 500ms},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.label);
    FakeNvidiaSmi fake(entry.body);
    const DetectedGpuInfo gpu = detect_gpu_info(16384, 8192, {.time_limit = entry.limit});
    EXPECT_EQ(gpu.name, "System memory (no NVIDIA GPU detected)");
    EXPECT_EQ(gpu.vendor, "cpu");
    EXPECT_EQ(gpu.backend, "CPU");
    EXPECT_TRUE(gpu.integrated);
    EXPECT_FALSE(gpu.live);
    // 16384 * 3 / 4 = 12288, while the free figure equals the second argument.
    EXPECT_EQ(gpu.vram_total_mb, 12288u);
    EXPECT_EQ(gpu.vram_free_mb, 8192u);
    // Tests presence and not value, so even a reading of 0 would fail here.
    EXPECT_FALSE(gpu.temperature_c || gpu.utilization_pct || gpu.power_watts);
  }
}

TEST(GpuProbe, TelemetryRecordKeepsKeyOrderAndWritesNonFiniteAsNull) {
  quorvane::host::HostTelemetry telemetry;
  telemetry.cpu_cores = 4;
  telemetry.memory = {1000, 500, 50, 7};
  telemetry.os_name = "linux";
  // "nan" and "inf" are accepted as readings, so the record stays live, but JSON has no number for
  // them and they come out as null.
  telemetry.gpu = *quorvane::host::parse_nvidia_smi_output("G, 10, 5, nan, 3, inf");
  EXPECT_EQ(quorvane::dump_json(quorvane::host::to_json(telemetry)),
            R"({"cpu_cores":4,"total_memory_mb":1000,"available_memory_mb":500,"memory_load_percent":50,)"
            R"("uptime_seconds":7,"os_name":"linux","gpu_name":"G","gpu_vram_mb":10,"gpu_free_vram_mb":5,)"
            R"("gpu_vendor":"nvidia","recommended_backend":"CUDA","is_integrated_gpu":false,"gpu_temp_c":null,)"
            R"("gpu_utilization_pct":3,"gpu_power_watts":null,"telemetry_live":true})");
  telemetry.gpu = *quorvane::host::parse_nvidia_smi_output("G, 10, 5, 41, 3, 27.51");
  const auto record = quorvane::host::to_json(telemetry);
  // The float nearest 27.51 is about 27.5100002 when widened to double; the record must show the
  // short form. The whole number below keeps its ".0".
  EXPECT_EQ(quorvane::dump_json(record["gpu_power_watts"]), "27.51");
  EXPECT_EQ(quorvane::dump_json(record["gpu_temp_c"]), "41.0");
}

}  // namespace
