#pragma once
// A bridge whose data folder is a 1 MiB tmpfs in a mount namespace of its own, holding a copy of a seed
// folder and filled up before the bridge starts. Needs root, or a user namespace that maps us to it (as
// the test script runs the suites). The test sees the bridge's files under /proc/<pid>/root.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/process.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace quorvane::testing {

class FullDiskBridge {
 public:
  static bool possible() {
    TempDir mount_point;
    auto probe = run_program({"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                              R"(mount -t tmpfs -o size=64k tmpfs "$1")", "sh", mount_point.path().string()});
    return probe && probe->status.success();
  }

  FullDiskBridge(const TempHome& home, const std::filesystem::path& seed,
                 std::vector<std::pair<std::string, std::string>> extra_env = {})
      : data_dir_(home.data_dir()),
        bridge_(std::move(extra_env), BridgeSession::Launcher{{"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                             R"(set -e
data=$1 seed=$2
shift 2
mount -t tmpfs -o size=1m,mode=0700 tmpfs "$data"
cp -a "$seed/." "$data/"
dd if=/dev/zero of="$data/fill" bs=4096 2>/dev/null || true
exec "$@")",
                                             "sh", home.data_dir().string(), seed.string()}}) {}

  BridgeSession& bridge() { return bridge_; }
  // A file of the bridge's data folder, as the bridge sees it.
  std::filesystem::path seen(std::string_view name) {
    return std::filesystem::path("/proc") / std::to_string(bridge_.pid()) / "root" / data_dir_.relative_path() / name;
  }
  void free_space() { std::filesystem::remove(seen("fill")); }

 private:
  std::filesystem::path data_dir_;
  BridgeSession bridge_;
};

// "The disk is full: <data folder> has no room left (<cause>); free some space and try again."
inline constexpr std::string_view kDiskFull = "The disk is full: ";

inline bool says_disk_full(const std::string& text, const std::filesystem::path& data_dir) {
  return text.starts_with(std::string(kDiskFull) + data_dir.string() + " has no room left (") &&
         text.ends_with("); free some space and try again.");
}

}  // namespace quorvane::testing
