/*
 * Sets up the WebKit objects that the app's views share, then builds views on them.
 * create_web_environment goes from storage to context, asset scheme, settings and content manager,
 * and returns them in one struct. create_app_view needs that finished struct; create_related_view
 * needs an existing view as well. Script handlers and the start script are in place before a view
 * can load a page.
 */
#include "shell/web_environment.h"

#include "common/data_dir.h"
#include "common/endpoints.h"
#include "shell/asset_scheme.h"
#include "shell/bridge_protocol.h"
#include "shell/local_engine_scheme.h"

namespace quorvane::shell {

WebEnvironment create_web_environment(const AssetTable& assets, const WebEnvironmentOptions& options) {
  create_private_directories(options.website_data_dir / "data");
  create_private_directories(options.website_data_dir / "cache");
  const std::string data_dir = (options.website_data_dir / "data").native();
  const std::string cache_dir = (options.website_data_dir / "cache").native();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);

  WebEnvironment environment;
  environment.automation = options.automation;
  environment.context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager, so this one can go.
  g_object_unref(data);
  // Cookies stay in memory unless a storage file is named.
  const std::string cookies = (options.website_data_dir / "data" / "cookies.sqlite").native();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(environment.context),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_web_context_set_automation_allowed(environment.context, options.automation);
  // The token is captured by value because the handler runs for requests that arrive after this
  // function has returned. It answers true only for local engine paths, which it has then relayed
  // itself.
  register_asset_scheme(environment.context, assets, [token = options.launch_token](WebKitURISchemeRequest* request) {
    if (!is_local_engine_path(webkit_uri_scheme_request_get_path(request))) return false;
    relay_local_engine(request, token);
    return true;
  });

  environment.settings = webkit_settings_new();
  // Media streams must be on for a page to ask for the microphone at all; decide_permission then
  // rules on the request.
  g_object_set(environment.settings, "enable-developer-extras", FALSE, "enable-media-stream", TRUE,
               "enable-write-console-messages-to-stdout", FALSE, "enable-back-forward-navigation-gestures", FALSE,
               nullptr);

  environment.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(environment.content, kBridgeHandlerName,
                                                                         nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(environment.content, kSecretsHandlerName,
                                                                         nullptr);
  const std::string source = document_start_script(options.launch_token, endpoints::value(endpoints::kPageEndpointOverrides),
                                                    endpoints::value(endpoints::kPageLimitOverrides));
  // The script carries the launch token, so it goes only to top frames whose address matches this
  // null-terminated list.
  const char* const app_pages[] = {"quorvane://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
  webkit_user_content_manager_add_script(environment.content, script);
  // The content manager keeps its own reference to the script.
  webkit_user_script_unref(script);
  return environment;
}

WebKitWebView* create_app_view(const WebEnvironment& environment) {
  // The context, content manager and automation flag can be set only at construction, so they are
  // passed here and not through setters later. The new view has a floating reference, which the
  // container it is put into takes over.
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment.context, "settings",
                                      environment.settings, "user-content-manager", environment.content,
                                      "is-controlled-by-automation", environment.automation, nullptr));
}

WebKitWebView* create_related_view(const WebEnvironment& environment, WebKitWebView* opener) {
  // Context, content manager and automation control come from the opener.
  return WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings", environment.settings, nullptr));
}

}  // namespace quorvane::shell
