#pragma once
// Carries page calls from the bridge script's message handler to the dispatcher and the answers back,
// calls of the secrets channel to the credential store, and delivers events to every app view. WebKit
// objects are touched on the main thread only: an answer computed on a worker is handed over by call id.
//
// Answers travel as the reply's error message, a plain text that the bridge script reads back, never as
// a JavaScript value: WebKit takes a reply value only in its own script context for replies, which it
// drops after ten idle seconds and makes anew, and a value made in the dropped one (the context of the
// message, kept for an answer that took longer) puts strings of one engine instance into another's
// tables; the process then crashes inside the JavaScript engine, sometimes at once, sometimes much later.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/event_sink.h"
#include "shell/app_windows.h"

namespace quorvane::shell {

// Events from any thread, evaluated in every app view on the main thread.
class ViewEventSink final : public bridge::EventSink {
 public:
  void attach(AppWindows& windows) { windows_ = &windows; }
  void emit(std::string_view event, const Json& payload) override;

 private:
  AppWindows* windows_ = nullptr;
};

class BridgeTransport {
 public:
  BridgeTransport(WebKitUserContentManager* content, bridge::Dispatcher& dispatcher, std::string launch_token);
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_secret_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
  uint64_t hold_reply(WebKitScriptMessageReply* reply);
  void answer(uint64_t call_id, const std::string& reply_text);

  bridge::Dispatcher& dispatcher_;
  std::string launch_token_;
  std::filesystem::path executable_;  // what a login autostart entry starts
  uint64_t next_call_id_ = 1;
  std::map<uint64_t, WebKitScriptMessageReply*> pending_;
};

}  // namespace quorvane::shell
