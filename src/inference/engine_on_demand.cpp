#include "inference/engine_on_demand.h"

#include <fmt/format.h>

#include "common/output.h"
#include "inference/engine_ports.h"
#include "inference/engine_folder.h"
#include "inference/llama_server_record.h"
#include "inference/model_files.h"

namespace quorvane::inference {
namespace {
using Kind = EngineDemand::Kind;
using Phase = LlamaServerStart::Phase;

// A waiter follows at most this many starts that replaced one another before it gives up.
constexpr int kStartsFollowed = 4;

EngineDemand about(Kind kind, const StartInputs& inputs, std::shared_ptr<const LlamaServerStart> start = nullptr) {
  return EngineDemand{.kind = kind,
                      .model_id = inputs.model_id,
                      .filename = inputs.filename,
                      .model_name = model_display_name(inputs.model_id, inputs.filename),
                      .start = std::move(start),
                      .failure = {}};
}

EngineDemand of_start(const std::shared_ptr<const LlamaServerStart>& start) {
  const auto state = start->state();
  const Kind kind = state.phase == Phase::Loading ? Kind::Starting
                    : state.phase == Phase::Ready ? Kind::Ready
                                                  : Kind::Failed;
  EngineDemand demand = about(kind, start->inputs, start);
  demand.failure = state.failure;
  return demand;
}

EngineDemand failed(EngineDemand demand, std::string failure) {
  demand.kind = Kind::Failed;
  demand.failure = std::move(failure);
  return demand;
}

// The folder's engine started by another process (or left by one that ended), followed when it runs
// the active model; nullptr otherwise (a start joins it while it loads another model, the user's choice
// perhaps, or replaces it).
std::shared_ptr<const LlamaServerStart> folder_engine_for(const std::string& active, const ModelFile& file) {
  const auto engine = recorded_live_llama_server();
  if (!engine || engine->model_path != file.path.string()) return nullptr;
  return follow_llama_server(*engine, active);
}

// Whether the record names an engine of ours that runs or is about to (at its start gate).
bool recorded_engine_of_ours() {
  const auto record = read_llama_server_record();
  if (!record) return false;
  const auto state = recorded_engine_state(*record);
  return state == RecordedEngine::Running || state == RecordedEngine::Starting;
}

EngineDemand look_for_local_engine() {
  const auto current = current_llama_server_start();
  if (current && current->phase() == Phase::Loading) return of_start(current);

  const std::string active = get_stored_active_model();
  const auto file = installed_model_file(active);
  if (!file) return {};
  const uint16_t port = llama_server_port();
  std::shared_ptr<const LlamaServerStart> replacing;
  if (current && current->phase() == Phase::Ready && current->inputs.model_path == file->path) {
    // Other processes may be in a turn with it: it is replaced only when it really answers no more (a
    // quick probe alone can miss on a busy machine).
    if (is_port_listening(port) || llama_server_answers()) return of_start(current);
    replacing = current;  // it serves no more (it hangs): the start below replaces it
    if (debug_enabled()) debug_line(fmt::format("[Model Manager] llama-server on :{} answers no more; it is replaced.", port));
  }
  if (!current) {
    if (const auto followed = folder_engine_for(active, *file)) return of_start(followed);
    // Another program serves the port: whatever listens answers. (The port is looked at first: an engine
    // of ours that listens was recorded before it could, so a record read after the look names it.)
    if (is_port_listening(port) && !recorded_engine_of_ours()) return {};
  }

  const auto inputs = gather_start_inputs(active);
  if (!inputs) return {};  // no program to start
  if (const auto last = last_failed_llama_server_start(); last && last->inputs.same_start_as(*inputs)) {
    return failed(about(Kind::Failed, *inputs), last->state().failure);
  }
  auto begun = begin_llama_server_start(active, StartReason::OnDemand, replacing);
  if (!begun) return failed(about(Kind::Failed, *inputs), begun.error());
  return of_start(*begun);
}

}  // namespace

EngineDemand demand_local_engine() {
  // The turn first: an idle unload under way ends before the look, which then finds no engine.
  auto turn = EngineTurn::begin(EngineTurn::Wait::Yes);
  EngineDemand demand = look_for_local_engine();
  demand.turn = std::move(turn);
  return demand;
}

std::optional<EngineDemand> ready_local_engine_now() {
  const auto current = current_llama_server_start();
  if (!current || current->phase() != Phase::Ready) return std::nullopt;
  auto turn = EngineTurn::begin(EngineTurn::Wait::No);
  if (!turn) return std::nullopt;
  EngineDemand demand = of_start(current);
  demand.turn = std::move(turn);
  return demand;
}

EngineDemand gave_up_waiting(const EngineDemand& waited) {
  return failed(waited, fmt::format("llama-server did not finish loading '{}' within {} s.", waited.filename,
                                    llama_server_load_limit().count()));
}

EngineDemand settle_local_engine(const EngineDemand& waited) {
  if (waited.kind != Kind::Starting || !waited.start) return waited;
  const auto state = waited.start->state();
  if (state.phase == Phase::Loading) return gave_up_waiting(waited);
  const auto settled = [&]() -> std::shared_ptr<const LlamaServerStart> {
    if (!state.superseded) return waited.start;
    // Replaced by another start (of this process or another on the folder): that one is followed.
    // Stopped: the request is told so.
    const auto current = current_llama_server_start();
    if (current && current != waited.start) return current;
    if (current) return waited.start;
    if (const auto engine = recorded_live_llama_server()) return follow_llama_server(*engine, engine->model_id);
    return waited.start;
  }();
  EngineDemand demand = of_start(settled);
  demand.turn = waited.turn;
  return demand;
}

void note_waiting(const EngineDemand& demand) {
  if (demand.kind == EngineDemand::Kind::Starting && debug_enabled()) {
    debug_line(fmt::format("[Model Manager] A request waits for llama-server to load '{}'.", demand.filename));
  }
}

EngineDemand await_local_engine() {
  EngineDemand demand = demand_local_engine();
  note_waiting(demand);
  for (int followed = 0; followed < kStartsFollowed && demand.kind == Kind::Starting; ++followed) {
    (void)demand.start->wait(demand.start->deadline + kStartEndGrace);
    demand = settle_local_engine(demand);
  }
  return demand.kind == Kind::Starting ? gave_up_waiting(demand) : demand;
}

std::string engine_failure_sentence(const EngineDemand& demand) {
  return fmt::format("llama-server could not be started with '{}': {}", demand.filename, demand.failure);
}

Json engine_state_json(const EngineDemand& demand) {
  static constexpr const char* kStates[] = {"none", "ready", "starting", "failed"};
  Json state = Json::object();
  state["state"] = kStates[static_cast<int>(demand.kind)];
  state["model_id"] = demand.kind == Kind::None ? Json(nullptr) : Json(demand.model_id);
  state["model_name"] = demand.kind == Kind::None ? Json(nullptr) : Json(demand.model_name);
  state["error"] = demand.kind == Kind::Failed ? Json(demand.failure) : Json(nullptr);
  return state;
}

void follow_active_model(std::string_view model_id) {
  if (const auto file = installed_model_file(model_id)) stop_llama_server_serving_other_than(file->path);
}

}  // namespace quorvane::inference
