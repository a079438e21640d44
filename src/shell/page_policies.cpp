/*
 * Keeps a view's top-level document on the app's own pages and settles what pages may open, save
 * or access. Navigation is guarded twice: keep_top_level_on_app_pages stops a foreign load as it
 * starts and brings back the last app page, and decide_page_policy checks the address again when
 * the response arrives. Responses the view cannot show become downloads, which
 * route_downloads_through_save_dialog sends through a save dialog. Permission requests are denied
 * unless decide_permission finds one of two allowed kinds.
 */
#include "shell/page_policies.h"

#include "common/output.h"
#include "shell/app_origin.h"

namespace quorvane::shell {
namespace {

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri == nullptr ? std::string() : std::string(uri);
}

// Returning TRUE tells WebKit that the destination is settled here, so each path must either set
// one or cancel the download. The dialog runs its own loop, and this handler returns only once the
// user has chosen.
gboolean choose_destination(WebKitDownload* download, const gchar* suggested_name, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view == nullptr ? nullptr : gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save File", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (suggested_name != nullptr && *suggested_name != '\0') gtk_file_chooser_set_current_name(chooser, suggested_name);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* destination = gtk_file_chooser_get_uri(chooser);
    // The dialog has already asked about replacing an existing file; without this WebKit would
    // fail the download on one.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, destination);
    g_free(destination);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(dialog);
  return TRUE;
}

constexpr const char* kLastAppPage = "quorvane-last-app-page";

// Runs from the idle queue after a refused load was stopped. It loads nothing if the view is on an
// app page again by then, or if no app page was ever committed.
gboolean restore_app_page(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  const std::string uri = view_uri(view);
  const auto* last = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLastAppPage));
  if (!is_app_uri(uri) && last != nullptr) webkit_web_view_load_uri(view, last);
  return G_SOURCE_REMOVE;
}

}  // namespace

// A failed launch is only logged; callers get no sign of it.
void open_externally(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    debug_line(std::string("open externally failed: ") + (error != nullptr ? error->message : uri));
    g_clear_error(&error);
  }
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default handling.
gboolean decide_page_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Subresources and frame documents are not judged here.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri == nullptr || !is_app_uri(uri)) {  // the top-level document is the app's own page or nothing
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  // Requests for a new window also leave here undecided.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  // The decision does not say which frame navigates, so frames (web apps, previews) are left to the
  // page's content security policy, and the top-level document is guarded when its load starts.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = target == nullptr ? std::string() : target;
  // These go to the desktop's handler from whichever frame asked, and ignoring the navigation
  // keeps the current page in place.
  if (uri.starts_with("mailto:") || uri.starts_with("tel:")) {
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void keep_top_level_on_app_pages(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* changed, WebKitLoadEvent event, gpointer) {
                     const std::string uri = view_uri(changed);
                     // Recorded at commit, when the address is that of the document really taking
                     // over the view. Storing a new address frees the previous one.
                     if (event == WEBKIT_LOAD_COMMITTED && is_app_uri(uri)) {
                       g_object_set_data_full(G_OBJECT(changed), kLastAppPage, g_strdup(uri.c_str()), g_free);
                     }
                     if (event != WEBKIT_LOAD_STARTED || uri.empty() || is_app_uri(uri)) return;
                     debug_line("top-level load refused: " + uri);
                     webkit_web_view_stop_loading(changed);
                     // Other refused addresses are dropped without being opened anywhere. The idle
                     // task below holds a reference, so the view stays alive until it has run.
                     if (classify_uri(uri) == UriAction::OpenExternally) open_externally(uri);
                     // Stopping can leave an empty document behind; the app page comes back instead.
                     g_idle_add_full(G_PRIORITY_DEFAULT, restore_app_page, g_object_ref(changed), g_object_unref);
                   }),
                   nullptr);
}

gboolean decide_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request for microphone and camera together is not audio only and is denied as a whole,
    // rather than granted in part.
    const bool audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                            !webkit_user_media_permission_is_for_video_device(media) &&
                            !webkit_user_media_permission_is_for_display_device(media);
    if (audio_only && is_app_uri(view_uri(view))) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  // Listing media devices is a request of its own, separate from using the microphone.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) && is_app_uri(view_uri(view))) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  // Everything not allowed above ends here, including allowed kinds asked for while the view shows
  // a foreign address.
  webkit_permission_request_deny(request);
  return TRUE;
}

// Connected on the context, so it covers downloads from all views that share it. The handler is
// attached as a download starts, before its destination is asked for.
void route_downloads_through_save_dialog(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination", G_CALLBACK(choose_destination), nullptr);
                   }),
                   nullptr);
}

}  // namespace quorvane::shell
