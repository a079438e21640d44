/*
 * Answers page requests for the app scheme inside a WebKit context. Registration puts the table
 * pointer and the optional route into a heap-allocated state, which WebKit passes to the callback
 * with each request. The callback turns down foreign URIs first, then offers the request to the
 * route, and only then looks up the path in the table. A request the route takes is the route's to
 * finish; the others are finished here, with an asset or a not-found error.
 */
#include "shell/asset_scheme.h"

#include <string>

#include "shell/app_origin.h"

namespace quorvane::shell {
namespace {

// Framed pages from other origins never get a microphone, camera or location through this page.
constexpr const char* kHtmlPermissionsPolicy = "microphone=(self), camera=(), geolocation=()";

void answer_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

struct SchemeState {
  // Borrowed, not copied: the table must outlive the registration.
  const AssetTable* table;
  SchemeRoute route;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& state = *static_cast<const SchemeState*>(data);
  const auto& table = *state.table;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_uri(uri)) {
    answer_not_found(request);
    return;
  }
  // An empty std::function tests false, which skips the default route. After true the request
  // belongs to the route and must not be finished again.
  if (state.route && state.route(request)) return;
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = serve_asset(table, path == nullptr ? "" : path);
  if (!asset) {
    answer_not_found(request);
    return;
  }
  // WebKit may read the stream after this function has returned, so the bytes move into a heap
  // string that the GBytes points into without copying. The lambda deletes that string when the
  // last reference goes.
  auto* body = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream keeps its own reference to the bytes.
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (asset->is_html) {
    soup_message_headers_append(headers, "Content-Security-Policy", asset->policy.c_str());
    soup_message_headers_append(headers, "Permissions-Policy", kHtmlPermissionsPolicy);
  }
  // This call takes ownership of the headers, which is why they are not released below, unlike the
  // response and the stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& table, SchemeRoute route) {
  const std::string scheme(kAppScheme);
  auto* state = new SchemeState{&table, std::move(route)};
  // WebKit runs the lambda when it drops the registration, which frees the state and the route in
  // it.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, state,
                                         [](gpointer data) { delete static_cast<SchemeState*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quorvane::shell
