/*
 * Checks which calls local_engine_request turns into a request to the engine on this machine and
 * which it refuses with an HTTP status. Accepted calls are compared field by field, refused ones
 * by their status alone.
 */
#include "shell/local_engine_relay.h"

#include <gtest/gtest.h>

#include "support/scoped_environment.h"

using quorvane::shell::local_engine_request;

namespace {

TEST(LocalEngineRelay, PassesTheDaemonsRoutesWithTheirMethodsOnly) {
  // The port expected below comes from this variable.
  quorvane::testing::ScopedEnvironment environment({{"QUORVANE_OLLAMA_PORT", "23456"}});
  const auto chat = local_engine_request("ollama", "POST", "/api/chat", "application/json", R"({"model":"m"})");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->host, "127.0.0.1");
  EXPECT_EQ(chat->port, 23456);
  EXPECT_EQ(chat->method, "POST");
  EXPECT_EQ(chat->target, "/api/chat");
  EXPECT_EQ(chat->body, R"({"model":"m"})");
  ASSERT_EQ(chat->headers.size(), 1u);
  EXPECT_EQ(chat->headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_TRUE(local_engine_request("ollama", "GET", "/api/tags", "", ""));
  EXPECT_TRUE(local_engine_request("ollama", "DELETE", "/api/delete", "application/json", "{}"));

  struct Case {
    std::string engine, method, path;
    unsigned status;
  };
  // A known path with the wrong method gives 405; an unknown engine or path gives 404. Paths have
  // to match whole, so a query string or a ../ after /api/tags is already an unknown path.
  const Case refused[] = {
      {"ollama", "GET", "/api/chat", 405},
      {"ollama", "POST", "/api/tags", 405},
      {"ollama", "POST", "/api/create", 404},
      {"ollama", "GET", "/api/tags/../../etc/passwd", 404},
      {"ollama", "GET", "", 404},
      {"ollama", "GET", "/api/tags?x=1", 404},
      {"llama", "GET", "/api/tags", 404},
  };
  for (const auto& c : refused) {
    const auto answer = local_engine_request(c.engine, c.method, c.path, "", "");
    ASSERT_FALSE(answer) << c.engine << c.path;
    EXPECT_EQ(answer.error().status, c.status) << c.method << " " << c.path;
  }
  // One byte more than 16 MiB, on a route that is otherwise accepted.
  EXPECT_EQ(local_engine_request("ollama", "POST", "/api/chat", "", std::string(16 * 1024 * 1024 + 1, 'x')).error().status, 413u);
}

}  // namespace
