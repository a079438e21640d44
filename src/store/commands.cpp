// Bridge commands of the local store and knowledge base.
#include "bridge/registration.h"
#include "store/calendar_events.h"
#include "store/chat_store.h"
#include "store/document_ingest.h"
#include "store/documents.h"
#include "store/folder_index.h"
#include "store/input_bounds.h"
#include "store/memory_journal.h"
#include "store/ranking.h"
#include "store/retrieval.h"
#include "store/tasks.h"
#include "store/workspaces.h"

namespace quorvane::store {
namespace {

using bridge::Arguments;
using bridge::CallContext;

// A store result as the page gets it: the value as JSON (null for none), or the error text as is.
template <typename T>
Result<Json> answer(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  // Chosen at compile time: void becomes null, a type with a to_json_value overload goes through
  // it, and anything else must be convertible by Json itself. A new record type therefore needs
  // only an overload, not a change here.
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else if constexpr (requires { to_json_value(std::move(*result)); }) {
    return to_json_value(std::move(*result));
  } else {
    return Json(std::move(*result));
  }
}

// Runs `body` only when every text is within its bound; the refusal names the first that is not.
template <typename Body>
Result<Json> bounded(std::initializer_list<BoundedText> texts, Body&& body) {
  // The check comes before `body`, so a text over its bound never reaches the store function
  // inside it. The body runs before this returns, which is why the handlers may capture their
  // locals by reference.
  if (auto within = check_lengths(texts); !within) return fail(std::move(within.error()));
  return body();
}

// Binds the task and calendar commands. The quoted command and argument names are the interface to
// the page, so renaming one here breaks its callers. The handlers keep no state of their own and
// leave the call context unused.
void register_task_commands(bridge::CommandRegistry& registry) {
  registry.bind("fetch_tasks", [](const Arguments&, CallContext&) { return answer(get_all_tasks()); });
  registry.bind("add_task_cmd", [](const Arguments& a, CallContext&) {
    const auto& text = a.get<std::string>("text");
    // The label opens the refusal the user may see, and the bound is in bytes, so text outside
    // ASCII reaches it with fewer characters.
    return bounded({{"The task text", text, kMaxNoteBytes}}, [&] { return answer(create_task(text)); });
  });
  registry.bind("toggle_task_cmd",
                [](const Arguments& a, CallContext&) { return answer(toggle_task_status(a.get<int64_t>("id"))); });
  registry.bind("delete_task_cmd",
                [](const Arguments& a, CallContext&) { return answer(delete_task_by_id(a.get<int64_t>("id"))); });
  registry.bind("fetch_calendar_events",
                [](const Arguments&, CallContext&) { return answer(get_all_calendar_events()); });
  // The return type is spelled out because the two returns have different types: fail() gives an
  // error value and bounded() a Result<Json>.
  registry.bind("add_calendar_event_cmd", [](const Arguments& a, CallContext&) -> Result<Json> {
    const int64_t day = a.get<int64_t>("day");
    const auto& text = a.get<std::string>("text");
    // The day is tested before the text, so a call with both a bad day and an overlong text is
    // refused for the day. Neither refusal gets as far as create_calendar_event.
    if (auto in_calendar = check_calendar_day(day); !in_calendar) return fail(std::move(in_calendar.error()));
    return bounded({{"The event text", text, kMaxNoteBytes}}, [&] { return answer(create_calendar_event(day, text)); });
  });
  registry.bind("delete_calendar_event_cmd", [](const Arguments& a, CallContext&) {
    return answer(delete_calendar_event_by_id(a.get<int64_t>("id")));
  });
}

// Binds the commands of the local memory journal: append, read and clear. Only the append takes
// text from the page, so only it goes through bounded().
void register_memory_commands(bridge::CommandRegistry& registry) {
  registry.bind("save_local_memory", [](const Arguments& a, CallContext&) {
    const auto& summary = a.get<std::string>("summary");
    return bounded({{"The memory", summary, kMaxTextBytes}}, [&] { return answer(append_local_memory(summary)); });
  });
  // The journal's text goes straight into Json without answer(), so this handler has no error
  // branch. The spelled return type turns the Json into the Result<Json> the other handlers give.
  registry.bind("read_local_memory", [](const Arguments&, CallContext&) -> Result<Json> {
    return Json(read_local_memory());
  });
  registry.bind("clear_local_memory", [](const Arguments&, CallContext&) { return answer(clear_local_memory()); });
}

// Binds the chat commands. Ids, titles, roles and times that are checked here share the small name
// bound, while message content gets the larger text bound.
void register_chat_commands(bridge::CommandRegistry& registry) {
  registry.bind("fetch_chat_history", [](const Arguments&, CallContext&) { return answer(get_chat_history()); });
  registry.bind("fetch_chat_threads_cmd",
                [](const Arguments&, CallContext&) { return answer(get_all_chat_threads()); });
  registry.bind("upsert_chat_thread_cmd", [](const Arguments& a, CallContext&) {
    const auto& id = a.get<std::string>("id");
    const auto& title = a.get<std::string>("title");
    const auto& created_at = a.get<std::string>("createdAt");
    // All three texts are checked before the one store call, so a refused title cannot leave a
    // thread created or renamed halfway. The creation time is bounded in length only; its format
    // is not looked at here.
    return bounded({{"The thread id", id, kMaxNameBytes},
                    {"The thread title", title, kMaxNameBytes},
                    {"The thread's creation time", created_at, kMaxNameBytes}},
                   [&] { return answer(upsert_chat_thread(id, title, created_at)); });
  });
  registry.bind("delete_chat_thread_cmd",
                [](const Arguments& a, CallContext&) { return answer(delete_chat_thread(a.get<std::string>("id"))); });
  registry.bind("save_chat_message_cmd", [](const Arguments& a, CallContext&) {
    const auto& thread_id = a.get<std::string>("threadId");
    const auto& role = a.get<std::string>("role");
    const auto& content = a.get<std::string>("content");
    // Stores a single message, whatever its role. A question and its answer sent through this
    // command are two separate writes, unlike save_turn_in_thread, which takes both at once.
    return bounded({{"The thread id", thread_id, kMaxNameBytes},
                    {"The role", role, kMaxNameBytes},
                    {"The message", content, kMaxTextBytes}},
                   [&] { return answer(save_message_in_thread(thread_id, role, content)); });
  });
  registry.bind("clear_chat_history", [](const Arguments&, CallContext&) { return answer(clear_chat_history()); });
}

// Binds the document commands that name no workspace when ingesting, together with listing and
// deletion. Each handler passes its arguments to one store function and wraps the result with
// answer().
void register_document_commands(bridge::CommandRegistry& registry) {
  // The two ingest commands receive the local model handle; it carries nothing they need.
  registry.bind("ingest_document", [](const Arguments& a, CallContext&) {
    const auto& path = a.get<std::string>("path");
    // Only the length of the path is bounded here. The size of the file it names is not measured
    // by this handler.
    return bounded({{"The path", path, kMaxNameBytes}}, [&] { return answer(ingest_document(path)); });
  });
  registry.bind("ingest_document_data", [](const Arguments& a, CallContext&) {
    const auto& name = a.get<std::string>("name");
    const auto& content = a.get<std::string>("content");
    // sizeBytes may be left out: the empty optional is passed on as it is, not replaced by the
    // length of the content. It is read inside the body, so only after both texts have passed.
    return bounded({{"The document name", name, kMaxNameBytes}, {"The document content", content, kMaxTextBytes}},
                   [&] { return answer(ingest_document_data(name, content, a.optional<int64_t>("sizeBytes"))); });
  });
  registry.bind("fetch_indexed_documents", [](const Arguments&, CallContext&) {
    // The same store function serves this command and the next one; nullopt stands where the other
    // passes a workspace id.
    return answer(get_indexed_documents_by_workspace(std::nullopt));
  });
  registry.bind("fetch_workspace_documents_cmd", [](const Arguments& a, CallContext&) {
    return answer(get_indexed_documents_by_workspace(a.get<std::string>("workspaceId")));
  });
  registry.bind("delete_indexed_document_cmd", [](const Arguments& a, CallContext&) {
    return answer(delete_indexed_document_by_id(a.get<int64_t>("id")));
  });
}

// Binds the workspace commands: listing, creating, ingesting, querying and indexing a folder.
// Ingesting and indexing name their workspace by the id the page sends.
void register_knowledge_commands(bridge::CommandRegistry& registry) {
  registry.bind("list_rag_workspaces_cmd", [](const Arguments&, CallContext&) { return answer(list_rag_workspaces()); });
  registry.bind("create_rag_workspace_cmd", [](const Arguments& a, CallContext&) {
    const auto& id = a.get<std::string>("id");
    const auto& name = a.get<std::string>("name");
    const auto& description = a.get<std::string>("description");
    // The description gets the note bound, the id and the name the shorter name bound. Checks and
    // store call use the same references, so what was measured is what is stored.
    return bounded({{"The workspace id", id, kMaxNameBytes},
                    {"The workspace name", name, kMaxNameBytes},
                    {"The workspace description", description, kMaxNoteBytes}},
                   [&] { return answer(create_rag_workspace(id, name, description)); });
  });
  registry.bind("ingest_workspace_document_cmd", [](const Arguments& a, CallContext&) {
    const auto& workspace_id = a.get<std::string>("workspaceId");
    const auto& name = a.get<std::string>("name");
    const auto& content = a.get<std::string>("content");
    return bounded({{"The workspace id", workspace_id, kMaxNameBytes},
                    {"The document name", name, kMaxNameBytes},
                    {"The document content", content, kMaxTextBytes}},
                   [&] {
                     // The body also captures `a`, because the optional size is fetched only here.
                     // As in ingest_document_data, a missing size stays missing.
                     return answer(
                         ingest_workspace_document(workspace_id, name, content, a.optional<int64_t>("sizeBytes")));
                   });
  });
  registry.bind("query_rag_workspace_cmd", [](const Arguments& a, CallContext&) {
    // value_or fills in kDefaultTopK only when topK is absent; an explicit 0 is passed on as 0.
    // The count is read as unsigned, so the query function has no negative value to deal with.
    return answer(query_rag_workspace(a.get<std::string>("workspaceId"), a.get<std::string>("query"),
                                      a.optional<uint64_t>("topK").value_or(kDefaultTopK)));
  });
  registry.bind("index_directory_with_gitignore_cmd", [](const Arguments& a, CallContext&) {
    const auto& workspace_id = a.get<std::string>("workspaceId");
    const auto& dir_path = a.get<std::string>("dirPath");
    // The bounds cover the two strings only, not the number or size of the files under the folder;
    // those are left to index_directory_with_gitignore.
    return bounded({{"The workspace id", workspace_id, kMaxNameBytes}, {"The folder path", dir_path, kMaxNameBytes}},
                   [&] { return answer(index_directory_with_gitignore(workspace_id, dir_path)); });
  });
}

}  // namespace

// The one function here visible to other files; the groups above are reached only through it. No
// command name appears in two groups, so a new command must also pick a name that none of them
// binds, and a new group must be called from here to take effect.
void register_commands(bridge::CommandRegistry& registry) {
  register_task_commands(registry);
  register_memory_commands(registry);
  register_chat_commands(registry);
  register_document_commands(registry);
  register_knowledge_commands(registry);
}

}  // namespace quorvane::store
