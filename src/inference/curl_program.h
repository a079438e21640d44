#pragma once
// How the system curl is run for downloads: only http(s) addresses, and the CA bundle setting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/process.h"

namespace quorvane::inference {

// Extra environment for curl: CURL_CA_BUNDLE when the CA bundle setting is set.
std::vector<std::pair<std::string, std::string>> curl_environment();

// Why a run of curl fetched nothing: how it ended (exit status, signal or time limit) and the error
// line it printed (it is run with -S for that); nullopt when it exited with 0.
std::optional<std::string> curl_failure(const ExitStatus& status, bool timed_out, std::string_view stderr_text);

// Only "http://" and "https://" addresses are handed to curl (never file:, ftp: or an option-like text).
bool is_http_url(std::string_view url);

// One attempt at fetching `url` into curl's standard output, from byte `offset` of the file on (a
// range request when it is not 0). curl also prints its transfer report on standard error.
std::vector<std::string> curl_fetch_arguments(const std::string& url, uint64_t offset, unsigned connect_seconds);

// What curl's transfer report says of one attempt.
struct TransferReport {
  int http_status = 0;  // 0 when no answer came
  uint64_t bytes = 0;   // body bytes written to standard output
};

// Takes the transfer report out of curl's standard-error text (so that what is left is its own error
// lines); nullopt when there is none.
std::optional<TransferReport> take_transfer_report(std::string& stderr_text);

// Whether a failed attempt is worth another one: it ran out of time, its connection broke, or the
// server answered 408, 429 or a passing 5xx. Everything else (refused connections, other HTTP errors,
// certificates) fails the same way again.
bool worth_another_attempt(const ExitStatus& status, const std::optional<TransferReport>& report);

// curl's exit code when the server ignored a range request: the attempt has to start from byte 0.
inline constexpr int kCurlCannotResume = 33;
// curl's exit status when it could not write what it received.
inline constexpr int kCurlWriteError = 23;

}  // namespace quorvane::inference
