// Bridge commands of this subsystem.
#include "bridge/registration.h"
#include "inference/chat_routing.h"
#include "inference/chat_turns.h"
#include "inference/engine_on_demand.h"
#include "inference/inference_activity.h"
#include "inference/llama_installer.h"
#include "inference/llama_server_process.h"
#include "inference/media_placeholders.h"
#include "inference/model_downloads.h"
#include "inference/model_files.h"
#include "inference/runtime_memory.h"
#include "inference/system_status.h"
#include "inference/update_manifest.h"

namespace quorvane::inference {
namespace {

using bridge::Arguments;
using bridge::CallContext;

// A text answer, or its error text as the rejection.
Result<Json> text_answer(const Result<std::string>& answer) {
  // Success and failure are both plain text, so the page tells them apart by whether the call was
  // rejected.
  if (!answer) return fail(answer.error());
  return Json(*answer);
}

}  // namespace

// Ties each command name to a handler that reads its arguments by key, calls into the subsystem
// and converts the result. The command names and keys are what callers of the bridge use, so
// changing one here means changing it there as well.
void register_commands(bridge::CommandRegistry& registry) {
  registry.bind("chat_with_ai", [](const Arguments& a, CallContext&) -> Result<Json> {
    // The entry must live until the handler returns: generate_response works on a turn it owns,
    // and its destructor is what moves the turn from running to ended, on rejection as well as
    // success.
    auto entry = begin_chat_turn(a.optional<std::string>("turnId"));
    if (!entry) return fail(entry.error());
    // Placed after the check, so a turn refused for its id does not count as activity.
    touch_inference_activity();
    return text_answer(generate_response(a.get<std::string>("prompt"), a.optional<bridge::Personality>("personality"),
                                         a.optional<bridge::KnowledgeBase>("kb"), a.optional<std::string>("threadId"),
                                         &(*entry)->turn()));
  });
  // The user's Stop of a turn that chat_with_ai runs under this id: "stopped" (nothing of it is
  // stored, and the turn answers "The turn was stopped."), or "recorded" (its answer was stored first).
  registry.bind("stop_chat_turn_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    // The id is required here but optional in chat_with_ai; a turn begun without one is not in the
    // table and cannot be named.
    auto stopped = stop_chat_turn(a.get<std::string>("turnId"));
    if (!stopped) return fail(stopped.error());
    // Both outcomes are ordinary answers. The rejection above comes only from an id that fails the
    // length check, since an unknown id is recorded as stopped.
    return Json(std::string(turn_stop_name(*stopped)));
  });
  registry.bind("cleanse_dataset_vae", [](const Arguments& a, CallContext&) -> Result<Json> {
    return Json(cleanse_dataset_vae(a.get<std::string>("datasetPath")));
  });
  registry.bind("apply_glaze_shield", [](const Arguments& a, CallContext&) -> Result<Json> {
    auto [bytes, tag] = apply_glaze_shield(a.get<std::vector<uint8_t>>("rawBytes"), a.get<std::string>("shieldStyle"));
    // The page receives a pair by position, the bytes first and the tag second, so the order is
    // part of the answer's format.
    return Json::array({Json(bytes), Json(tag)});
  });
  registry.bind("get_system_ai_status_cmd",
                [](const Arguments&, CallContext&) -> Result<Json> { return to_json(get_system_ai_status()); });
  registry.bind("start_llama_server_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    return text_answer(start_llama_server(a.get<std::string>("modelId")));
  });
  // The page asks before a turn whether it waits for a start (to say so), then waits with it.
  registry.bind("ensure_local_engine_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    // A missing "wait" counts as false and uses the demand call; true uses the same waiting call
    // as a chat turn. Either way the engine's state is the answer, so a failed start arrives as
    // data and not as a rejection.
    return engine_state_json(a.optional<bool>("wait").value_or(false) ? await_local_engine() : demand_local_engine());
  });
  registry.bind("stop_llama_server_cmd",
                [](const Arguments&, CallContext&) -> Result<Json> { return text_answer(stop_llama_server()); });
  registry.bind("download_model_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    // The answer is a text; the number and the reason for a failure are fetched through the two
    // commands that follow, using the same model id.
    return text_answer(download_or_install_model(a.get<std::string>("modelId")));
  });
  registry.bind("get_model_download_progress_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    return Json(json_f32(get_download_progress(a.get<std::string>("modelId"))));
  });
  // The progress stays a bare number; the page asks for the reason once that number says -1.
  registry.bind("get_model_download_error_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    const auto failure = get_download_failure(a.get<std::string>("modelId"));
    // Null tells the page that no failure is known for this model, which differs from a rejected
    // call.
    return failure ? Json(*failure) : Json(nullptr);
  });
  registry.bind("delete_local_model_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    return text_answer(delete_local_model(a.get<std::string>("modelId")));
  });
  registry.bind("set_active_model_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    const std::string model_id = a.get<std::string>("modelId");
    // The choice is stored before the engine is told to follow it. If storing fails, the call is
    // rejected and follow_active_model is not run, so the engine is not sent after a choice that
    // was not kept.
    if (auto stored = set_stored_active_model(model_id); !stored) return fail(stored.error());
    follow_active_model(model_id);
    return Json(nullptr);
  });
  registry.bind("open_models_directory_cmd",
                [](const Arguments&, CallContext&) -> Result<Json> { return Json(open_models_directory()); });
  registry.bind("set_runtime_memory_config_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    // Only gpuLayers may be left out; the other three are read as required values, so the page
    // sends them together even when it changes just one.
    set_runtime_memory_config(a.get<uint64_t>("idleMinutes"), a.get<std::string>("kvPrecision"),
                              a.get<uint32_t>("ctxSize"), a.optional<int32_t>("gpuLayers"));
    // Answers with the configuration read back after the change, not an echo of the arguments, so
    // the page shows what is now set.
    return to_json(get_runtime_memory_config());
  });
  registry.bind("get_runtime_memory_config_cmd",
                [](const Arguments&, CallContext&) -> Result<Json> { return to_json(get_runtime_memory_config()); });
  registry.bind("install_llama_server_binary_cmd", [](const Arguments&, CallContext&) -> Result<Json> {
    // preferCuda is accepted and has no effect: one asset per platform.
    return text_answer(install_llama_server_binary());
  });
  registry.bind("get_model_update_prefs_cmd",
                [](const Arguments&, CallContext&) -> Result<Json> { return to_json(get_model_update_prefs()); });
  registry.bind("set_model_update_prefs_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    // The braces fill the struct by position, so these three arguments must stay in the order of
    // its fields. A swap of the two that are not text could still compile in part and mix up their
    // meaning.
    auto stored = set_model_update_prefs(ModelUpdatePrefs{a.get<bool>("autoUpdateWeekly"),
                                                          a.get<std::string>("installedVersion"),
                                                          a.get<uint64_t>("lastCheckedEpoch")});
    if (!stored) return fail(stored.error());
    // The page gets the preferences as the setter returned them, which it should show in place of
    // what it sent.
    return to_json(*stored);
  });
  registry.bind("check_quorvane_manifest_update_cmd", [](const Arguments&, CallContext&) -> Result<Json> {
    auto checked = check_quorvane_manifest_update();
    // A check that could not be completed is a rejection, so an answer from this command means the
    // check itself went through.
    if (!checked) return fail(checked.error());
    return to_json(*checked);
  });
}

}  // namespace quorvane::inference
