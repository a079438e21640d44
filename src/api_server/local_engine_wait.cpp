#include "api_server/local_engine_wait.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>

#include "common/runtime.h"

namespace quorvane::api_server {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Demand = inference::EngineDemand;
namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Between two looks at a loading start.
constexpr auto kPollInterval = 100ms;
// A waiter follows at most this many starts that replaced one another.
constexpr int kStartsFollowed = 4;

// Runs `work` on the blocking pool; the coroutine resumes on its own executor with the result.
// (No temporary with a destructor stands in a co_await expression here: g++ 12 may destroy such a
// temporary twice.)
asio::awaitable<Demand> on_blocking_pool(std::function<Demand()> work) {
  auto initiation = [work = std::move(work)](auto handler) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    Runtime::instance().spawn_blocking([work, shared] {
      Demand result = work();
      const auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, [shared, result = std::move(result)]() mutable { std::move(*shared)(std::move(result)); });
    });
  };
  Demand result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Demand)>(std::move(initiation),
                                                                                           asio::use_awaitable);
  co_return result;
}

}  // namespace

asio::awaitable<Demand> await_local_engine_async() {
  std::function<Demand()> look = &inference::demand_local_engine;
  Demand demand = co_await on_blocking_pool(std::move(look));
  inference::note_waiting(demand);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int followed = 0; followed < kStartsFollowed && demand.kind == Demand::Kind::Starting; ++followed) {
    const auto until = demand.start->deadline + inference::kStartEndGrace;
    while (demand.start->phase() == inference::LlamaServerStart::Phase::Loading &&
           std::chrono::steady_clock::now() < until) {
      timer.expires_after(kPollInterval);
      co_await timer.async_wait(kAwait);
    }
    std::function<Demand()> settle = [demand] { return inference::settle_local_engine(demand); };
    demand = co_await on_blocking_pool(std::move(settle));
  }
  co_return demand.kind == Demand::Kind::Starting ? inference::gave_up_waiting(demand) : demand;
}

}  // namespace quorvane::api_server
