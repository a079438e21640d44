#pragma once
// The chat turns under way, by the id the page gives each one, so that the user's Stop can end a turn:
// its engine connection is shut down (the engine then drops the generation) and its answer is never
// recorded. Stopping and recording exclude each other: whichever comes first holds. A stop may come
// before its turn has begun (the two calls race through the bridge): the turn then ends at once.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_client.h"
#include "common/result.h"

namespace quorvane::inference {

// What a stop found.
enum class TurnStop {
  Stopped,   // nothing of the turn is or will be recorded
  Recorded,  // the turn had already begun recording its answer, which stands
};

// "stopped" or "recorded", as the stop command answers.
std::string_view turn_stop_name(TurnStop outcome);

class ChatTurn {
 public:
  // The turn's engine request: cancelled by a stop.
  RequestCancel& engine_request() { return engine_request_; }
  bool stopped() const;
  // True when the turn may record its answer, from then on whatever a stop says; false once stopped.
  bool begin_recording();
  TurnStop stop();

 private:
  enum class State { Running, Stopped, Recording };
  mutable std::mutex mutex_;
  State state_ = State::Running;
  RequestCancel engine_request_;
};

// Keeps a turn findable by its id while it runs, and its outcome for a while after it ends.
class ChatTurnEntry {
 public:
  ChatTurnEntry(std::optional<std::string> id, std::shared_ptr<ChatTurn> turn)
      : id_(std::move(id)), turn_(std::move(turn)) {}
  ChatTurnEntry(ChatTurnEntry&&) = delete;
  ~ChatTurnEntry();
  ChatTurn& turn() { return *turn_; }

 private:
  std::optional<std::string> id_;
  std::shared_ptr<ChatTurn> turn_;
};

// "The turn was stopped."
inline constexpr std::string_view kTurnStoppedText = "The turn was stopped.";

// Begins a turn; without an id it cannot be stopped. Refused when the id is too long or names a turn
// still under way. A turn whose stop came first begins stopped.
Result<std::unique_ptr<ChatTurnEntry>> begin_chat_turn(const std::optional<std::string>& turn_id);

// Stops the turn of that id: under way, ended, or not begun yet.
Result<TurnStop> stop_chat_turn(std::string_view turn_id);

}  // namespace quorvane::inference
