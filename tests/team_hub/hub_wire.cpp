/*
 * Sends HTTP requests to a hub on the loopback address, either as exact bytes over a socket or
 * through the curl program, and turns the answer into a WireReply. Both routes store the answer in
 * raw and then run split_reply, which derives head, body and status_line from it. A failure to
 * connect or to run curl is thrown as a runtime_error, while a malformed answer just shows up in
 * the reply's fields.
 */
#include "hub_wire.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "common/process.h"
#include "support/loopback_client.h"
#include "support/waiting.h"

namespace quorvane::testing {
namespace {

void split_reply(WireReply& reply) {
  // Interim "100 Continue" replies come before the real one.
  std::string_view rest = reply.raw;
  for (;;) {
    const size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      // With no blank line, as when the hub closes early, what is left counts as the head and the
      // body stays empty.
      reply.head = std::string(rest);
      break;
    }
    const std::string_view head = rest.substr(0, end);
    if (head.starts_with("HTTP/1.1 100")) {
      rest.remove_prefix(end + 4);
      continue;
    }
    reply.head = std::string(head);
    reply.body = std::string(rest.substr(end + 4));
    break;
  }
  reply.status_line = reply.head.substr(0, reply.head.find("\r\n"));
}

}  // namespace

std::string WireReply::header(std::string_view name) const {
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line = std::string_view(head).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The length test comes first, so the index and the comparison stay inside the line. The colon
    // test rejects longer names: "Content" against "Content-Length: 5" finds '-' at index 7. The
    // first matching header wins.
    if (line.size() > name.size() && line[name.size()] == ':' && ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end;
  }
  return "";
}

Json WireReply::json() const { return Json::parse(body, nullptr, false); }

WireReply send_to_hub(uint16_t port, const std::vector<std::string>& chunks, AfterSending after,
                      std::chrono::milliseconds limit) {
  const int fd = connect_loopback(port);
  if (fd < 0) throw std::runtime_error("cannot connect to the hub on port " + std::to_string(port));
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) wait_until_peer_has_read(fd);
    send_bytes(fd, chunks[i]);
  }
  if (after == AfterSending::HalfClose) ::shutdown(fd, SHUT_WR);
  Received received = read_until_closed(fd, limit);
  ::close(fd);
  WireReply reply;
  reply.raw = std::move(received.bytes);
  reply.closed = received.closed;
  split_reply(reply);
  return reply;
}

WireReply send_to_hub(uint16_t port, std::string_view bytes, AfterSending after) {
  return send_to_hub(port, std::vector<std::string>{std::string(bytes)}, after);
}

std::string pin_line(std::string_view pin) { return "X-Team-Pin: " + std::string(pin) + "\r\n"; }

std::string request_text(std::string_view method, std::string_view target, std::string_view pin_header,
                         std::string_view body, std::string_view extra_headers) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += pin_header;
  text += extra_headers;
  // An empty POST still states "Content-Length: 0"; a GET without a body gets no length line.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

WireReply curl(uint16_t port, std::string_view path, std::string_view pin, const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "60", "-H", "X-Team-Pin: " + std::string(pin)};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + std::string(path));
  RunOptions options;
  // Longer than curl's own 60 seconds, so a stalled hub normally ends with curl's error text
  // rather than a killed process.
  options.time_limit = std::chrono::seconds(90);  // bounds for a broken hub, not speed expectations
  auto output = run_program(argv, options);
  if (!output) throw std::runtime_error("cannot run curl: " + output.error());
  // Without -f, curl exits with success on statuses such as 404, so those come back as ordinary
  // replies.
  if (!output->status.success()) throw std::runtime_error("curl failed: " + output->stderr_text);
  WireReply reply;
  reply.raw = output->stdout_text;
  reply.closed = true;
  split_reply(reply);
  return reply;
}

WireReply curl_post(uint16_t port, std::string_view path, const Json& body, std::string_view pin) {
  return curl(port, path, pin, {"-H", "Content-Type: application/json", "--data-binary", dump_json(body)});
}

}  // namespace quorvane::testing
