#pragma once
// What an app view may do beyond showing the page: where navigations go, which permission requests
// are granted, and how downloads are saved.
#include <webkit2/webkit2.h>

#include <string>

namespace quorvane::shell {

// Hands http(s), mailto and tel addresses to the system's handler; failures are ignored.
void open_externally(const std::string& uri);

// decide-policy: mailto and tel go to the system; a top-level document that is not the app's own page
// is never shown; app responses the view cannot show are downloaded.
gboolean decide_page_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer unused);

// A top-level load of anything but the app's own pages is stopped as it starts; http(s) addresses are
// opened externally instead.
void keep_top_level_on_app_pages(WebKitWebView* view);

// permission-request: the microphone (audio only) for the app's own page; everything else is denied.
gboolean decide_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer unused);

// download-started on the web context: every download asks for its destination in a save dialog.
void route_downloads_through_save_dialog(WebKitWebContext* context);

}  // namespace quorvane::shell
