/*
 * Tracks chat turns by id in one process-wide table, so that a stop arriving through another call
 * can reach them. begin_chat_turn lists a turn as running, and destroying its ChatTurnEntry moves
 * it to the ended list, where a late stop still learns the outcome. A stop for an unknown id
 * leaves a stopped turn in that list for a later begin to pick up. The table's lock guards the
 * lists and each turn's lock guards its state; where both are needed, the table's is taken first.
 */
#include "inference/chat_turns.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

#include "store/input_bounds.h"

namespace quorvane::inference {
namespace {

// Ended turns (and stops that came before their turn) kept to answer a late stop or a late turn.
constexpr size_t kEndedTurnsKept = 256;

// The methods do not lock; callers hold mutex for the whole lookup and change.
struct TurnTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<ChatTurn>> running;
  std::deque<std::pair<std::string, std::shared_ptr<ChatTurn>>> ended;  // oldest first

  auto find_ended(std::string_view id) {
    return std::ranges::find_if(ended, [&](const auto& entry) { return entry.first == id; });
  }
  void keep_ended(std::string id, std::shared_ptr<ChatTurn> turn) {
    // Replacing an older entry keeps one per id and makes it the newest, so it is the last to be
    // dropped when the list is full.
    if (auto found = find_ended(id); found != ended.end()) ended.erase(found);
    ended.emplace_back(std::move(id), std::move(turn));
    while (ended.size() > kEndedTurnsKept) ended.pop_front();
  }
};

TurnTable& turn_table() {
  static TurnTable table;
  return table;
}

}  // namespace

std::string_view turn_stop_name(TurnStop outcome) { return outcome == TurnStop::Stopped ? "stopped" : "recorded"; }

bool ChatTurn::stopped() const {
  const std::lock_guard lock(mutex_);
  return state_ == State::Stopped;
}

bool ChatTurn::begin_recording() {
  const std::lock_guard lock(mutex_);
  // Recording is final: no later call changes that state, and asking again also returns true.
  if (state_ == State::Stopped) return false;
  state_ = State::Recording;
  return true;
}

TurnStop ChatTurn::stop() {
  const std::lock_guard lock(mutex_);
  // A turn that ended without an answer never reached Recording, so a late stop of it reports
  // Stopped, which is true: nothing was stored.
  if (state_ == State::Recording) return TurnStop::Recorded;
  state_ = State::Stopped;
  engine_request_.cancel();
  return TurnStop::Stopped;
}

ChatTurnEntry::~ChatTurnEntry() {
  if (!id_) return;
  TurnTable& table = turn_table();
  const std::lock_guard lock(table.mutex);
  // The erase needs the id, so it must come before the id is moved away. Both steps share one
  // lock, so a stop finds the turn in one list or the other.
  table.running.erase(*id_);
  table.keep_ended(std::move(*id_), std::move(turn_));
}

Result<std::unique_ptr<ChatTurnEntry>> begin_chat_turn(const std::optional<std::string>& turn_id) {
  if (!turn_id) return std::make_unique<ChatTurnEntry>(std::nullopt, std::make_shared<ChatTurn>());
  if (auto bounded = store::check_lengths({{"The turn id", *turn_id, store::kMaxNameBytes}}); !bounded) {
    return fail(bounded.error());
  }
  TurnTable& table = turn_table();
  const std::lock_guard lock(table.mutex);
  if (table.running.contains(*turn_id)) return fail("A chat turn with this id is already under way.");
  auto turn = std::make_shared<ChatTurn>();
  // A stop that came first left the turn stopped; an earlier turn's outcome under a reused id does not count.
  if (auto found = table.find_ended(*turn_id); found != table.ended.end()) {
    // Taking over the stopped object itself makes the first stop check in generate_response end
    // the turn before an engine is started.
    if (found->second->stopped()) turn = found->second;
    table.ended.erase(found);
  }
  // The table and the entry share the turn; the copy made here must precede the move below.
  table.running.emplace(*turn_id, turn);
  return std::make_unique<ChatTurnEntry>(*turn_id, std::move(turn));
}

Result<TurnStop> stop_chat_turn(std::string_view turn_id) {
  if (auto bounded = store::check_lengths({{"The turn id", turn_id, store::kMaxNameBytes}}); !bounded) {
    return fail(bounded.error());
  }
  TurnTable& table = turn_table();
  const std::lock_guard lock(table.mutex);
  if (const auto running = table.running.find(std::string(turn_id)); running != table.running.end()) {
    return running->second->stop();
  }
  if (const auto found = table.find_ended(turn_id); found != table.ended.end()) return found->second->stop();
  // Not begun yet: the turn finds its stop when it begins.
  auto turn = std::make_shared<ChatTurn>();
  turn->stop();
  table.keep_ended(std::string(turn_id), std::move(turn));
  return TurnStop::Stopped;
}

}  // namespace quorvane::inference
