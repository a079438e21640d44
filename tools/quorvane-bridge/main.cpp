// quorvane-bridge: the command dispatcher without a window.
//
//   quorvane-bridge                 one JSON call per line on stdin: {"id":1,"cmd":"fetch_tasks","args":{}}
//                                   answers {"id":1,"ok":<value>} or {"id":1,"err":"<text>"}; events are
//                                   printed as {"event":"node-event","payload":{...}}. Runs until stdin
//                                   closes and every call has answered, so servers, child processes and
//                                   downloads live between calls. A line longer than the largest call
//                                   the bounds allow is refused as it is read, with the id it names
//                                   near its start; the rest of it is read past, never stored.
//   quorvane-bridge CMD ['JSON']    one call: the value on stdout (exit 0) or the error on stderr (exit 1).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/line_reader.h"
#include "bridge/request_line.h"
#include "common/json.h"
#include "common/output.h"
#include "common/process_end.h"
#include "common/runtime.h"
#include "store/retrieval.h"

namespace {

using quorvane::Json;

// What the calls left behind (a pending file write, a child process) gets this long to finish.
constexpr std::chrono::seconds kProcessEndLimit{10};

class LineEventSink final : public quorvane::bridge::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    Json line = Json::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    quorvane::print_line(quorvane::dump_json(line));
  }
};

// Counts calls still waiting for their answer.
class PendingCalls {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  size_t count_ = 0;
};

int run_one_shot(quorvane::bridge::Dispatcher& dispatcher, const std::string& name, const char* raw_arguments) {
  Json arguments = Json::object();
  if (raw_arguments != nullptr) {
    auto parsed = quorvane::parse_json(raw_arguments);
    if (!parsed) {
      quorvane::print_error_line("arguments are " + quorvane::json_refusal_reason(raw_arguments));
      return 2;
    }
    arguments = std::move(*parsed);
  }
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<quorvane::Result<Json>> answer;
  const bool known = dispatcher.dispatch(name, arguments, [&](quorvane::Result<Json> result) {
    std::lock_guard lock(mutex);
    answer = std::move(result);
    answered.notify_all();
  });
  if (!known) {
    quorvane::print_error_line(quorvane::bridge::command_not_found_text(name));
    return 1;
  }
  std::unique_lock lock(mutex);
  answered.wait(lock, [&] { return answer.has_value(); });
  if (!*answer) {
    quorvane::print_error_line(answer->error());
    return 1;
  }
  quorvane::print_line(quorvane::dump_json(**answer));
  return 0;
}

void answer_line(const Json& id, const quorvane::Result<Json>& result) {
  Json line = Json::object();
  line["id"] = id;
  if (result) {
    line["ok"] = *result;
  } else {
    line["err"] = result.error();
  }
  quorvane::print_line(quorvane::dump_json(line));
}

int run_session(quorvane::bridge::Dispatcher& dispatcher) {
  namespace bridge = quorvane::bridge;
  using bridge::RequestLine;
  PendingCalls pending;
  // A line beyond the largest call is refused as it is read: it never has to fit in memory.
  bridge::LineReader lines(STDIN_FILENO, bridge::kMaxCallBytes);
  while (const auto line = lines.next()) {
    RequestLine request = bridge::read_request_line(line->text, line->cut ? bridge::LineEnd::Cut : bridge::LineEnd::Whole);
    if (request.kind == RequestLine::Kind::Blank) continue;
    if (request.kind == RequestLine::Kind::Refused) {
      answer_line(request.id, quorvane::fail(std::move(request.refusal)));
      continue;
    }
    pending.add();
    const bool known =
        dispatcher.dispatch(request.command, request.arguments, [&pending, id = request.id](quorvane::Result<Json> result) {
          answer_line(id, result);
          pending.done();
        });
    if (!known) {
      answer_line(request.id, quorvane::fail(bridge::command_not_found_text(request.command)));
      pending.done();
    }
  }
  pending.wait_idle();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quorvane::init_process();
  quorvane::store::remove_abandoned_index_files();
  LineEventSink events;
  quorvane::bridge::Dispatcher dispatcher(events);
  const int status = argc >= 2 ? run_one_shot(dispatcher, argv[1], argc >= 3 ? argv[2] : nullptr)
                               : run_session(dispatcher);
  quorvane::finish_process_end_work(kProcessEndLimit);
  // Background tasks end with the process; skip static destruction while they may still run.
  std::fflush(nullptr);
  _exit(status);
}
