#pragma once
// Shared pieces of the store benchmarks: a private data directory, percentile timing, memory
// figures and a deterministic text generator with a Zipf-like word distribution.
#include <fmt/format.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::bench {

// HOME pointed at a fresh temporary directory for the run, removed at the end.
class PrivateHome {
 public:
  PrivateHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
  }
  ~PrivateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the measured work on one processor (the one the process starts on).
inline void pin_to_one_core() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<size_t>(sched_getcpu()), &set);
  (void)sched_setaffinity(0, sizeof set, &set);
}

struct Timing {
  double p50_ms = 0;
  double p95_ms = 0;
  size_t runs = 0;
};

// Times `run(i)` for i in [0, runs) and reports the median and the 95th percentile; `prepare(i)`,
// when given, runs before each timed call without being timed.
inline Timing time_runs(size_t runs, const std::function<void(size_t)>& run,
                        const std::function<void(size_t)>& prepare = {}) {
  std::vector<double> samples;
  samples.reserve(runs);
  for (size_t i = 0; i < runs; ++i) {
    if (prepare) prepare(i);
    const auto start = std::chrono::steady_clock::now();
    run(i);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double fraction) {
    return samples[std::min(samples.size() - 1, static_cast<size_t>(std::ceil(fraction * static_cast<double>(samples.size()))) - 1)];
  };
  return {at(0.50), at(0.95), runs};
}

// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

inline double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Resident memory of the process's own (anonymous) and of mapped files, from /proc/self/status.
struct ResidentMemory {
  double own_mb = 0;
  double file_mb = 0;
};
inline ResidentMemory resident_memory() {
  std::ifstream status("/proc/self/status");
  ResidentMemory memory;
  for (std::string line; std::getline(status, line);) {
    const auto kilobytes = [&] { return std::strtod(line.c_str() + line.find(':') + 1, nullptr) / 1024.0; };
    if (line.starts_with("RssAnon:")) memory.own_mb = kilobytes();
    if (line.starts_with("RssFile:")) memory.file_mb = kilobytes();
  }
  return memory;
}

inline double current_rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

inline void print_timing(const std::string& label, const Timing& timing) {
  fmt::print("  {:<58} p50 {:>9.3f} ms   p95 {:>9.3f} ms   ({} runs)\n", label, timing.p50_ms, timing.p95_ms,
             timing.runs);
}

inline void print_ratio(const std::string& label, const Timing& ours, const Timing& reference) {
  fmt::print("  {:<58} p50 ratio {:>8.4f}   ({:.1f}x faster)\n", label, ours.p50_ms / reference.p50_ms,
             reference.p50_ms / ours.p50_ms);
}

inline void print_goal(const std::string& label, double measured_ms, double goal_ms) {
  fmt::print("  goal {:<53} {:>9.3f} ms  <= {:>7.1f} ms  {}\n", label, measured_ms, goal_ms,
             measured_ms <= goal_ms ? "met" : "NOT MET");
}

inline void print_memory(double rss_before_mb, double rss_after_mb) {
  fmt::print("  memory: resident grew {:.0f} MB while measuring; peak resident {:.0f} MB\n", rss_after_mb - rss_before_mb,
             peak_rss_mb());
}

// Words made of syllables, drawn with probability falling as 1/rank, in sentences with some
// capitals and punctuation: text that tokenises like prose.
class TextGenerator {
 public:
  explicit TextGenerator(uint32_t seed, size_t vocabulary_size = 20000) : random_(seed) {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "zen", "dor", "pel", "qua",
                                      "ix", "om", "bra", "cle", "st", "ur", "an", "el", "go", "hu", "je", "wy"};
    std::uniform_int_distribution<size_t> syllable(0, std::size(syllables) - 1);
    std::uniform_int_distribution<int> length(1, 4);
    while (words_.size() < vocabulary_size) {
      std::string word;
      for (int i = length(random_); i > 0; --i) word += syllables[syllable(random_)];
      words_.push_back(word);
    }
    double total = 0;
    for (size_t rank = 1; rank <= words_.size(); ++rank) {
      total += 1.0 / std::pow(static_cast<double>(rank), 1.05);
      cumulative_.push_back(total);
    }
  }

  const std::string& word() {
    std::uniform_real_distribution<double> pick(0.0, cumulative_.back());
    const auto found = std::lower_bound(cumulative_.begin(), cumulative_.end(), pick(random_));
    return words_[static_cast<size_t>(found - cumulative_.begin())];
  }
  const std::string& word_of_rank(size_t rank) const { return words_[rank]; }

  // Prose of exactly `characters` ASCII characters.
  std::string text(size_t characters) {
    std::string text;
    std::uniform_int_distribution<int> punctuation(0, 11);
    bool sentence_start = true;
    while (text.size() < characters) {
      std::string next = word();
      if (sentence_start) next[0] = static_cast<char>(next[0] - 'a' + 'A');
      text += next;
      const int mark = punctuation(random_);
      sentence_start = mark == 0;
      text += mark == 0 ? ". " : mark == 1 ? ", " : mark == 2 ? "\n" : " ";
    }
    text.resize(characters);
    return text;
  }

  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

}  // namespace quorvane::bench
