/*
 * Holds the fixed list of commands with their mode and argument specs, and finds one entry by its
 * name. The list is built once, on the first call that needs it, and a hash index over it is built
 * the same way on the first lookup. The index points into the list, so a returned entry stays
 * valid until static destruction. Registration checks names through this lookup, and the
 * dispatcher takes an entry's mode and specs from it before it decodes arguments.
 */
#include "bridge/command_table.h"

#include <unordered_map>

namespace quorvane::bridge {
namespace {

using enum ArgType;
// Third field of an argument entry. An entry that stops after its type, such as {"prompt",
// String}, takes Presence::Required from the default in ArgSpec.
constexpr Presence kOptional = Presence::Optional;
// Fourth field of a command entry, takes_local_model; an entry that stops after its arguments
// keeps the default false.
constexpr bool kLocalModel = true;

// Entries are filled by position, in the field order of CommandSpec and ArgSpec, so a change of
// order in either struct must be made here too. Names and keys are string literals, so the views
// and pointers that refer to them outlive every copy of a spec.
std::vector<CommandSpec> build_table() {
  // Names must be distinct: the index keeps the first entry of a name, so a second one would be
  // listed but never found. The type given here must agree with the one the body reads: "enabled"
  // is Boolean and is read with get<bool>, while a read with another type throws std::logic_error.
  // Mode::Sync makes the body run on the caller's thread, so the caller waits for it.
  return {
      {"start_web_router", Mode::Async, {}},
      {"stop_web_router", Mode::Async, {}},
      {"start_dvpn_routing", Mode::Async, {{"location", String, kOptional}}},
      {"stop_dvpn_routing", Mode::Async, {}},
      {"start_node_command", Mode::Async, {}},
      {"chat_with_ai",
       Mode::Async,
       {{"prompt", String},
        {"personality", PersonalityObject, kOptional},
        {"kb", KnowledgeBaseObject, kOptional},
        {"threadId", String, kOptional},
        {"turnId", String, kOptional}},
       kLocalModel},
      {"stop_chat_turn_cmd", Mode::Async, {{"turnId", String}}},
      {"ingest_document", Mode::Async, {{"path", String}}, kLocalModel},
      {"fetch_active_peers", Mode::Async, {}},
      {"submit_task_to_grid", Mode::Async, {{"taskCid", String}}},
      {"fetch_chat_history", Mode::Async, {}},
      {"get_node_identity_cmd", Mode::Async, {}},
      {"set_keep_warm_on_close_cmd", Mode::Async, {{"enabled", Boolean}}},
      {"get_keep_warm_on_close_cmd", Mode::Async, {}},
      {"fetch_chat_threads_cmd", Mode::Async, {}},
      {"upsert_chat_thread_cmd", Mode::Async, {{"id", String}, {"title", String}, {"createdAt", String}}},
      {"delete_chat_thread_cmd", Mode::Async, {{"id", String}}},
      {"save_chat_message_cmd", Mode::Async, {{"threadId", String}, {"role", String}, {"content", String}}},
      {"clear_chat_history", Mode::Async, {}},
      {"cleanse_dataset_vae", Mode::Async, {{"datasetPath", String}}, kLocalModel},
      {"apply_glaze_shield", Mode::Async, {{"rawBytes", ByteArray}, {"shieldStyle", String}}, kLocalModel},
      {"schedule_agent", Mode::Async, {{"name", String}, {"prompt", String}, {"schedule", String}}},
      {"save_local_memory", Mode::Async, {{"summary", String}}},
      {"read_local_memory", Mode::Async, {}},
      {"clear_local_memory", Mode::Async, {}},
      {"execute_os_command", Mode::Async, {{"cmd", String}, {"args", StringArray}}},
      {"edit_system_file", Mode::Async, {{"path", String}, {"content", String}}},
      {"fetch_tasks", Mode::Async, {}},
      {"add_task_cmd", Mode::Async, {{"text", String}}},
      {"toggle_task_cmd", Mode::Async, {{"id", Int64}}},
      {"delete_task_cmd", Mode::Async, {{"id", Int64}}},
      {"fetch_calendar_events", Mode::Async, {}},
      {"add_calendar_event_cmd", Mode::Async, {{"day", Int64}, {"text", String}}},
      {"delete_calendar_event_cmd", Mode::Async, {{"id", Int64}}},
      {"fetch_indexed_documents", Mode::Async, {}},
      {"ingest_document_data",
       Mode::Async,
       {{"name", String}, {"content", String}, {"sizeBytes", Int64, kOptional}},
       kLocalModel},
      {"delete_indexed_document_cmd", Mode::Async, {{"id", Int64}}},
      {"get_system_ai_status_cmd", Mode::Async, {}},
      {"start_llama_server_cmd", Mode::Async, {{"modelId", String}}},
      {"stop_llama_server_cmd", Mode::Async, {}},
      {"ensure_local_engine_cmd", Mode::Async, {{"wait", Boolean, kOptional}}},
      {"download_model_cmd", Mode::Async, {{"modelId", String}}},
      {"get_model_download_progress_cmd", Mode::Async, {{"modelId", String}}},
      {"get_model_download_error_cmd", Mode::Async, {{"modelId", String}}},
      {"delete_local_model_cmd", Mode::Async, {{"modelId", String}}},
      {"set_active_model_cmd", Mode::Async, {{"modelId", String}}},
      {"open_models_directory_cmd", Mode::Async, {}},
      {"get_host_telemetry_cmd", Mode::Async, {}},
      {"start_openai_api_server_cmd", Mode::Async, {{"port", Port, kOptional}}},
      {"stop_openai_api_server_cmd", Mode::Async, {}},
      {"get_openai_api_server_status_cmd", Mode::Async, {}},
      {"list_rag_workspaces_cmd", Mode::Async, {}},
      {"create_rag_workspace_cmd", Mode::Async, {{"id", String}, {"name", String}, {"description", String}}},
      {"fetch_workspace_documents_cmd", Mode::Async, {{"workspaceId", String}}},
      {"ingest_workspace_document_cmd",
       Mode::Async,
       {{"workspaceId", String}, {"name", String}, {"content", String}, {"sizeBytes", Int64, kOptional}}},
      {"query_rag_workspace_cmd",
       Mode::Async,
       {{"workspaceId", String}, {"query", String}, {"topK", UInt64, kOptional}}},
      {"list_mcp_tools_cmd", Mode::Async, {{"command", String}, {"args", StringArray}}},
      {"call_mcp_tool_cmd",
       Mode::Async,
       {{"command", String}, {"args", StringArray}, {"toolName", String}, {"argumentsJson", AnyJson}}},
      {"web_search_cmd", Mode::Async, {{"query", String}, {"searxngUrl", String, kOptional}}},
      {"set_runtime_memory_config_cmd",
       Mode::Async,
       {{"idleMinutes", UInt64}, {"kvPrecision", String}, {"ctxSize", UInt32}, {"gpuLayers", Int32, kOptional}}},
      {"get_runtime_memory_config_cmd", Mode::Async, {}},
      {"install_llama_server_binary_cmd", Mode::Async, {{"preferCuda", Boolean, kOptional}}},
      {"index_directory_with_gitignore_cmd", Mode::Async, {{"workspaceId", String}, {"dirPath", String}}},
      {"check_local_whisper_cmd", Mode::Sync, {}},
      {"transcribe_local_audio_cmd", Mode::Async, {{"audioWavBytes", ByteArray}}},
      {"get_model_update_prefs_cmd", Mode::Async, {}},
      {"set_model_update_prefs_cmd",
       Mode::Async,
       {{"autoUpdateWeekly", Boolean}, {"installedVersion", String}, {"lastCheckedEpoch", UInt64}}},
      {"check_quorvane_manifest_update_cmd", Mode::Async, {}},
      {"start_team_hub_cmd", Mode::Async, {{"port", Port, kOptional}, {"teamName", String}, {"teamPin", String}}},
      {"stop_team_hub_cmd", Mode::Sync, {}},
      {"get_team_hub_status_cmd", Mode::Sync, {}},
      {"get_local_lan_ip_cmd", Mode::Sync, {}},
      {"set_keep_awake_cmd", Mode::Sync, {{"enabled", Boolean}}},
      {"get_keep_awake_cmd", Mode::Sync, {}},
  };
}

}  // namespace

std::span<const CommandSpec> command_table() {
  // Initialised once even when several threads call first, and never changed afterwards. The
  // elements therefore never move, which both the returned span and the pointers in the index of
  // find_command rely on.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // The lambda runs once to fill the index; later calls only read it, so concurrent lookups need
  // no lock.
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> by_name;
    // The loop variable must stay a reference, because &spec then is the address of the entry in
    // the static table; with a copy the index would hold dangling pointers. Calling
    // command_table() here also completes the table before the index, so at exit the index is
    // destroyed first.
    for (const CommandSpec& spec : command_table()) by_name.emplace(spec.name, &spec);
    return by_name;
  }();
  const auto found = index.find(name);
  // Callers treat a missing name differently: bind() throws, while dispatch() returns false
  // without calling the reply.
  return found == index.end() ? nullptr : found->second;
}

}  // namespace quorvane::bridge
