/*
 * Answers a page request for a local engine from a worker thread while WebKit reads the reply
 * through a pipe. relay_local_engine checks the launch token, reads the body and has
 * local_engine_request approve the call, all on the main thread. The worker then writes each piece
 * of the engine's reply into the pipe, and the response head is posted back to the main thread,
 * where respond_streaming gives WebKit the reading end. Requests refused before that are finished
 * at once with a short text.
 */
#include "shell/local_engine_scheme.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <string_view>

#include "common/output.h"
#include "common/runtime.h"
#include "shell/bridge_protocol.h"
#include "shell/local_engine_relay.h"
#include "shell/main_thread.h"

namespace quorvane::shell {
namespace {

void finish_with_text(WebKitURISchemeRequest* request, unsigned status, const std::string& text) {
  // g_bytes_new copies the text and the stream keeps its own reference to the copy, so the
  // caller's string may go away before WebKit reads.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The request body, read from WebKit's in-memory stream; nullopt when it is larger than allowed.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* input = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  // A request without a body, as a GET usually is, counts as an empty one.
  if (input == nullptr) return body;
  char buffer[16384];
  for (;;) {
    const gssize got = g_input_stream_read(input, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    body.append(buffer, static_cast<size_t>(got));
    // Checked after every chunk, so an oversized body is dropped at most 16384 bytes past the
    // limit. A body of exactly the limit passes.
    if (body.size() > kMaxRelayedBodyBytes) {
      g_object_unref(input);
      return std::nullopt;
    }
  }
  g_object_unref(input);
  return body;
}

// Writes all of `piece`; false when the page has gone away (the reading end was closed).
bool write_all(int fd, std::string_view piece) {
  // One write may take only part of the piece. The pipe is in blocking mode, so a full pipe makes
  // the worker wait until WebKit has read some of it.
  while (!piece.empty()) {
    const ssize_t wrote = ::write(fd, piece.data(), piece.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    piece.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

void respond_streaming(WebKitURISchemeRequest* request, int read_fd, unsigned status, const std::string& content_type) {
  // TRUE hands the descriptor to the stream, which closes it; the caller must not close it too.
  GInputStream* stream = g_unix_input_stream_new(read_fd, TRUE);
  // The length is -1 because a streamed reply's size is not known in advance.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!content_type.empty()) soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // This call takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

bool is_local_engine_path(const char* path) {
  return path != nullptr && std::string_view(path).starts_with(kLocalEnginePath);
}

// Expects a path that is_local_engine_path accepted, as the prefix is cut off by its length alone.
void relay_local_engine(WebKitURISchemeRequest* request, const std::string& launch_token) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* offered = headers == nullptr ? nullptr : soup_message_headers_get_one(headers, kLaunchTokenHeader);
  if (offered == nullptr || !launch_token_matches(offered, launch_token)) {
    finish_with_text(request, 403, "Forbidden.");
    return;
  }
  const std::string_view rest = std::string_view(webkit_uri_scheme_request_get_path(request)).substr(kLocalEnginePath.size());
  // A rest of "ollama/api/chat" splits into engine "ollama" and path "/api/chat". Without a slash
  // the path is empty and matches no route.
  const size_t slash = rest.find('/');
  const std::string_view engine = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* content_type = headers == nullptr ? nullptr : soup_message_headers_get_one(headers, "Content-Type");
  auto body = read_body(request);
  if (!body) {
    finish_with_text(request, 413, "Request too large.");
    return;
  }
  auto upstream = local_engine_request(engine, method == nullptr ? "GET" : method, path, content_type == nullptr ? "" : content_type,
                                       std::move(*body));
  if (!upstream) {
    finish_with_text(request, upstream.error().status, upstream.error().text);
    return;
  }
  int fds[2];
  // Close-on-exec keeps the pipe out of started programs; a copy of the writing end held there
  // would keep the page's stream from ending.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    finish_with_text(request, 503, "The relay could not open a stream.");
    return;
  }
  // The request must outlive this handler. Exactly one main-thread task drops this reference: the
  // one that answers or the one that reports failure.
  g_object_ref(request);
  Runtime::instance().spawn_blocking([request, call = std::move(*upstream), read_fd = fds[0], write_fd = fds[1]] {
    bool answered = false;
    const auto outcome = http_request_streaming(
        call, {.on_head =
                   [&](const HttpResponse& head) {
                     // Set on the worker when the task is posted, not when it runs, so the code
                     // after the call knows that read_fd and the request reference now belong to
                     // that task. Body pieces written before it runs wait in the pipe.
                     answered = true;
                     run_on_main_thread([request, read_fd, status = head.status,
                                         type = head.header("Content-Type").value_or("")] {
                       respond_streaming(request, read_fd, status, type);
                       g_object_unref(request);
                     });
                   },
               .on_body = [&](std::string_view piece) { return write_all(write_fd, piece); }});
    ::close(write_fd);
    // Closing the writing end above is what ends the page's stream. The reading end is closed here
    // only if no head came, since otherwise the response stream owns it.
    if (answered) return;
    ::close(read_fd);
    debug_line("local engine relay: no answer from the engine");
    run_on_main_thread([request, reason = outcome ? std::string("no reply") : outcome.error()] {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "Local engine unreachable: %s", reason.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      g_object_unref(request);
    });
  });
}

}  // namespace quorvane::shell
