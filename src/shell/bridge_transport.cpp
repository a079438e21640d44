/*
 * Connects the page's two message channels to native code and carries the answers back. Each
 * incoming message has its reply object stored under a fresh number before anything is checked;
 * the message is then admitted and either answered at once or passed on to background work or the
 * dispatcher. Later results return to the main thread as a number and a text, so the table of
 * waiting replies is touched on that thread alone and needs no lock.
 */
#include "shell/bridge_transport.h"

#include <sodium.h>

#include <cstring>

#include "common/output.h"
#include "shell/autostart.h"
#include "common/runtime.h"
#include "shell/bridge_protocol.h"
#include "shell/main_thread.h"
#include "shell/secret_store.h"

namespace quorvane::shell {
namespace {

constexpr const char* kRefusedText = "Bridge call refused: not from the application's own page";

// The call a posted message carries, or the refusal. With `wipe` the message text is cleared before
// it is freed (it may hold a key).
template <typename Call>
Result<Call> admit_message(JSCValue* message, Result<Call> (*admit)(std::string_view, std::string_view),
                           std::string_view launch_token, bool wipe) {
  // Conversion to a string would accept any JavaScript value, so other types are refused before
  // it.
  if (!jsc_value_is_string(message)) return fail(kRefusedText);
  gchar* text = jsc_value_to_string(message);
  Result<Call> call = admit(text, launch_token);
  // The wipe also happens for a refused message. sodium_memzero is used because a plain memset
  // just before the free could be optimised away.
  if (wipe) sodium_memzero(text, std::strlen(text));
  g_free(text);
  return call;
}

}  // namespace

void ViewEventSink::emit(std::string_view event, const Json& payload) {
  if (windows_ == nullptr) return;
  // The script is built on the calling thread, so the payload need not outlive this call;
  // `windows_` must still be valid when the queued task runs.
  run_on_main_thread([windows = windows_, script = event_script(event, payload)] { windows->evaluate_in_app_views(script); });
}

BridgeTransport::BridgeTransport(WebKitUserContentManager* content, bridge::Dispatcher& dispatcher,
                                 std::string launch_token)
    : dispatcher_(dispatcher), launch_token_(std::move(launch_token)) {
  std::error_code error;
  // On failure the path stays empty and construction goes on; autostart_entry later refuses an
  // empty path.
  executable_ = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  // The signals carry a raw pointer, so the transport must stay at its address for as long as
  // messages can arrive.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
  const std::string secrets = std::string("script-message-with-reply-received::") + kSecretsHandlerName;
  g_signal_connect(content, secrets.c_str(), G_CALLBACK(on_secret_message), this);
}

uint64_t BridgeTransport::hold_reply(WebKitScriptMessageReply* reply) {
  const uint64_t call_id = next_call_id_++;
  // The extra reference keeps the reply alive after the signal handler returns; answer() gives it
  // back.
  pending_.emplace(call_id, webkit_script_message_reply_ref(reply));
  return call_id;
}

gboolean BridgeTransport::on_secret_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                            gpointer self) {
  auto* transport = static_cast<BridgeTransport*>(self);
  const uint64_t call_id = transport->hold_reply(reply);
  Result<SecretCall> call = admit_message(message, admit_secret_call, transport->launch_token_, true);
  if (!call) {
    transport->answer(call_id, reply_text(fail(call.error())));
    return TRUE;
  }
  // The credential store answers over D-Bus: off the main loop.
  Runtime::instance().spawn_blocking([transport, call_id, request = std::move(*call)]() mutable {
    const std::string text = reply_text(run_secret_call(request));
    // Clears the worker's copy of the key before the string is freed.
    sodium_memzero(request.value.data(), request.value.size());
    run_on_main_thread([transport, call_id, text] { transport->answer(call_id, text); });
  });
  // TRUE tells WebKit that the message is handled, even though the reply may come later.
  return TRUE;
}

gboolean BridgeTransport::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* transport = static_cast<BridgeTransport*>(self);
  const uint64_t call_id = transport->hold_reply(reply);

  Result<BridgeCall> call = admit_message(message, admit_call, transport->launch_token_, false);
  if (!call) {
    debug_line("bridge: refused a call without the launch token");
    transport->answer(call_id, reply_text(fail(call.error())));
    return TRUE;
  }
  // Runs before the dispatcher, so a desktop name can never reach a command. The file work happens
  // right here on the main thread.
  if (auto desktop = answer_desktop_call(call->command, call->arguments, transport->executable_)) {
    transport->answer(call_id, reply_text(*desktop));
    return TRUE;
  }
  const bool known = transport->dispatcher_.dispatch(call->command, call->arguments, [transport, call_id](Result<Json> result) {
    // The result becomes text where the callback runs, so only a number and a string cross
    // threads.
    run_on_main_thread([transport, call_id, text = reply_text(result)] { transport->answer(call_id, text); });
  });
  if (!known) transport->answer(call_id, reply_text(fail(bridge::command_not_found_text(call->command))));
  return TRUE;
}

void BridgeTransport::answer(uint64_t call_id, const std::string& reply_text) {
  // Taking the entry out first means a reply is answered at most once; a second answer for the
  // same number finds nothing and returns.
  auto node = pending_.extract(call_id);
  if (node.empty()) return;
  // The answer as text (see the header): WebKit carries it to the page without a script context here.
  webkit_script_message_reply_return_error_message(node.mapped(), reply_text.c_str());
  webkit_script_message_reply_unref(node.mapped());
}

}  // namespace quorvane::shell
