// Latency of the gateway against the engine it relays to, measured side by side in one run: the same
// requests sent straight to the engine and through the gateway, one connection per request, at 1 and at
// 64 concurrent clients (p50 and p99 and what the gateway adds), then streaming: time to first byte and,
// for every server-sent event, the delay from the engine writing it (its "t" stamp, steady clock) to the
// client reading it. References (other relays of the same engine, named NAME=PORT) are measured in the
// streaming rows only, beside the gateway.
//
//   gateway_latency_bench --engine PORT --gateway PORT [--baseline PORT] [--reference NAME=PORT]...
//                         [--requests N] [--streams N] [--streaming-only 1]
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// A relay measured: this build's gateway, an earlier one, or a reference.
struct Gateway {
  std::string name;
  uint16_t port;
  bool reference = false;  // measured for comparison only: no goal applies
};

struct Options {
  uint16_t engine = 0;
  uint16_t gateway = 0;
  uint16_t baseline = 0;  // an earlier build's gateway, measured beside this one; 0: none
  std::vector<Gateway> references;
  int requests = 2000;
  int streams = 0;              // streamed requests per relay; 0: max(40, requests / 50)
  bool streaming_only = false;  // skip the whole-reply rows (quick runs of the streaming rows)
};

int connect_to(uint16_t port) {
  const int fd = quorvane::testing::connect_loopback(port);
  const int one = 1;
  if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string request_text(const std::string& method, const std::string& path, const std::string& body) {
  return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                     "Connection: close\r\n\r\n{}",
                     method, path, body.size(), body);
}

// One exchange; microseconds until the peer closed, or -1.
double timed_exchange(uint16_t port, const std::string& request) {
  const auto start = Clock::now();
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[16384];
  size_t total = 0;
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  ::close(fd);
  if (total == 0) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

std::vector<double> run_load(uint16_t port, const std::string& request, int clients, int total) {
  std::vector<std::vector<double>> per_client(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = c; i < total; i += clients) {
        const double micros = timed_exchange(port, request);
        if (micros >= 0) per_client[static_cast<size_t>(c)].push_back(micros);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<double> all;
  for (auto& values : per_client) all.insert(all.end(), values.begin(), values.end());
  return all;
}

// The gateways measured: this build, and an earlier one when given (same engine, same cores).
std::vector<Gateway> gateways(const Options& options) {
  std::vector<Gateway> list{{"gateway", options.gateway}};
  if (options.baseline != 0) list.push_back({"baseline", options.baseline});
  return list;
}

// The rows of the goals table, printed together at the end.
std::vector<std::string>& summary() {
  static std::vector<std::string> rows;
  return rows;
}

std::string verdict(bool met) { return met ? "met" : "NOT MET"; }

void compare(const Options& options, const std::string& name, const std::string& request, bool goal_rows) {
  const auto measured = gateways(options);
  for (const int clients : {1, 64}) {
    // Warm every path, then alternate rounds so drift of the shared machine hits all alike.
    run_load(options.engine, request, clients, clients * 4);
    for (const auto& gateway : measured) run_load(gateway.port, request, clients, clients * 4);
    std::vector<double> direct;
    std::vector<std::vector<double>> through(measured.size());
    for (int round = 0; round < 4; ++round) {
      auto d = run_load(options.engine, request, clients, options.requests / 4);
      direct.insert(direct.end(), d.begin(), d.end());
      for (size_t g = 0; g < measured.size(); ++g) {
        auto values = run_load(measured[g].port, request, clients, options.requests / 4);
        through[g].insert(through[g].end(), values.begin(), values.end());
      }
    }
    const double d50 = percentile(direct, 0.5), d99 = percentile(direct, 0.99);
    for (size_t g = 0; g < measured.size(); ++g) {
      const double g50 = percentile(through[g], 0.5), g99 = percentile(through[g], 0.99);
      const double added50 = (g50 - d50) / 1000, added99 = (g99 - d99) / 1000;
      fmt::print("{:<20} clients={:<3} direct p50={:7.1f}us p99={:7.1f}us | {:<8} p50={:7.1f}us p99={:7.1f}us | "
                 "added p50={:6.3f}ms p99={:6.3f}ms | ratio p50={:.2f}x ({} / {} ok)\n",
                 name, clients, d50, d99, measured[g].name, g50, g99, added50, added99, g50 / d50, direct.size(),
                 through[g].size());
      if (goal_rows) {
        summary().push_back(fmt::format(
            "{:<8} whole chat, {:>2} client{}: added p50 / p99 = {:+.2f} ms / {:+.2f} ms   (goal <= 0.3 ms / <= 1 ms: {})",
            measured[g].name, clients, clients == 1 ? " " : "s", added50, added99,
            verdict(added50 <= 0.3 && added99 <= 1.0)));
      }
    }
  }
}

uint64_t steady_nanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

struct StreamTiming {
  double first_byte_us = 0;
  std::vector<double> event_delays_us;  // engine write -> client read
};

// Reads a streamed reply, noting when each "t":<ns> stamp arrives.
StreamTiming timed_stream(uint16_t port, const std::string& request) {
  StreamTiming timing;
  const auto start = Clock::now();
  const int fd = connect_to(port);
  if (fd < 0) return timing;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string pending;
  char buffer[16384];
  bool first = true;
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    const uint64_t now = steady_nanoseconds();
    if (first) {
      timing.first_byte_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      first = false;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t at; (at = pending.find("\"t\":")) != std::string::npos;) {
      const uint64_t stamp = std::strtoull(pending.c_str() + at + 4, nullptr, 10);
      timing.event_delays_us.push_back(static_cast<double>(now - stamp) / 1000.0);
      pending.erase(0, at + 4);
    }
  }
  ::close(fd);
  return timing;
}

// A pause between streams, so that what one relay does after its stream (a gateway opens its spare
// engine connection then) lands on an idle engine, not in the next relay's time to first byte.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

void compare_streaming(const Options& options) {
  const std::string body = R"({"stream":true,"messages":[{"role":"user","content":"hi"}]})";
  const std::string request = request_text("POST", "/v1/chat/completions", body);
  auto measured = gateways(options);
  measured.insert(measured.end(), options.references.begin(), options.references.end());
  std::vector<double> direct_ttfb, direct_delay;
  std::vector<std::vector<double>> gateway_ttfb(measured.size()), gateway_delay(measured.size());
  const int streams = options.streams > 0 ? options.streams : std::max(40, options.requests / 50);
  for (int i = 0; i < streams; ++i) {
    settle();
    auto d = timed_stream(options.engine, request);
    direct_ttfb.push_back(d.first_byte_us);
    direct_delay.insert(direct_delay.end(), d.event_delays_us.begin(), d.event_delays_us.end());
    // The relays take turns at coming right after the direct stream. In a fixed order, whichever relay
    // came first measured slower in every run: swapping two builds moved the gap with the place.
    for (size_t turn = 0; turn < measured.size(); ++turn) {
      const size_t g = (turn + static_cast<size_t>(i)) % measured.size();
      settle();
      auto timing = timed_stream(measured[g].port, request);
      gateway_ttfb[g].push_back(timing.first_byte_us);
      gateway_delay[g].insert(gateway_delay[g].end(), timing.event_delays_us.begin(), timing.event_delays_us.end());
    }
  }
  const double direct_first = percentile(direct_ttfb, 0.5);
  // The goal is set against nginx relaying the same engine, when it is one of the references.
  double nginx_first = 0;
  for (size_t g = 0; g < measured.size(); ++g) {
    if (measured[g].name == "nginx") nginx_first = percentile(gateway_ttfb[g], 0.5);
  }
  for (size_t g = 0; g < measured.size(); ++g) {
    const double first = percentile(gateway_ttfb[g], 0.5);
    const double ratio = first / direct_first;
    fmt::print("streaming time to first byte   direct p50={:7.1f}us p99={:7.1f}us | {:<8} p50={:7.1f}us p99={:7.1f}us | "
               "ratio {:.2f}x\n",
               direct_first, percentile(direct_ttfb, 0.99), measured[g].name, first, percentile(gateway_ttfb[g], 0.99),
               ratio);
    fmt::print("streaming event delay (engine write -> client read) direct p50={:6.1f}us max={:7.1f}us | {:<8} "
               "p50={:6.1f}us max={:7.1f}us | added max={:.3f}ms over {} events\n",
               percentile(direct_delay, 0.5), percentile(direct_delay, 1.0), measured[g].name,
               percentile(gateway_delay[g], 0.5), percentile(gateway_delay[g], 1.0),
               (percentile(gateway_delay[g], 1.0) - percentile(direct_delay, 1.0)) / 1000, gateway_delay[g].size());
    std::string row = fmt::format("{:<8} streaming time to first byte p50, / direct = {:.2f}x", measured[g].name, ratio);
    if (nginx_first > 0 && measured[g].name != "nginx") {
      const double against_nginx = first / nginx_first;
      row += fmt::format(", / nginx = {:.2f}x", against_nginx);
      if (!measured[g].reference) row += fmt::format("   (goal <= 0.9x nginx: {})", verdict(against_nginx <= 0.9));
    }
    if (measured[g].reference) row += "   (reference)";
    summary().push_back(row);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--engine") options.engine = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    if (flag == "--gateway") options.gateway = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    if (flag == "--baseline") options.baseline = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    if (flag == "--requests") options.requests = std::atoi(argv[i + 1]);
    if (flag == "--streams") options.streams = std::atoi(argv[i + 1]);
    if (flag == "--streaming-only") options.streaming_only = std::string_view(argv[i + 1]) == "1";
    if (const std::string value = argv[i + 1]; flag == "--reference" && value.find('=') != std::string::npos) {
      const size_t equals = value.find('=');
      options.references.push_back(
          {value.substr(0, equals), static_cast<uint16_t>(std::atoi(value.c_str() + equals + 1)), true});
    }
  }
  if (options.engine == 0 || options.gateway == 0) {
    fmt::print(stderr,
               "usage: gateway_latency_bench --engine PORT --gateway PORT [--baseline PORT] [--reference NAME=PORT]... "
               "[--requests N] [--streams N] [--streaming-only 1]\n");
    return 2;
  }
  const std::string chat = R"({"model":"m","messages":[{"role":"user","content":"hello"}]})";
  if (!options.streaming_only) {
    compare(options, "GET /v1/models", request_text("GET", "/v1/models", ""), false);
    compare(options, "POST chat (whole)", request_text("POST", "/v1/chat/completions", chat), true);
  }
  compare_streaming(options);
  fmt::print("== goals\n");
  for (const auto& row : summary()) fmt::print("{}\n", row);
  return 0;
}
