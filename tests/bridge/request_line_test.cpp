// Request lines read into calls or refused, each refusal with the call's id where it can be read.
#include "bridge/request_line.h"

#include <gtest/gtest.h>

#include <string>

using quorvane::Json;
using namespace quorvane::bridge;

namespace {

const std::string kTooLong = "invalid request line: longer than 51380224 bytes, the most a call can take";

// A line cut at the bound keeps its first bytes only: the id is read from them when it lies there whole.
TEST(RequestLine, ACutLineIsRefusedWithTheIdItNamesAtItsTopLevel) {
  struct Case {
    const char* kept;  // the text kept of the line
    Json id;
  };
  const Case cases[] = {
      {R"({"id":7,"cmd":"save_local_memory","args":{"summary":"aaaa)", 7},
      {R"(  { "id" : "call-7" , "cmd":"save_local_memory","args":{"summary":"aaaa)", "call-7"},
      {R"({"cmd":"save_local_memory","id":-3,"args":{"summary":"aaaa)", -3},
      {R"({"cmd":"x","args":{"id":5,"nested":{"id":6}},"id":8,"more":"aaaa)", 8},
      {R"({"cmd":"x","args":{"text":"\",\"id\":4,\""},"id":9,"args":"aaaa)", 9},
      {R"({"\u0069d":11,"cmd":"x","args":"aaaa)", 11},
      {R"({"id":{"call":[1,2]},"cmd":"x","args":"aaaa)", Json{{"call", {1, 2}}}},
      {R"({"id":true,"cmd":"x","args":"aaaa)", true},
      {R"({"id":1.5,"cmd":"x","args":"aaaa)", 1.5},
      {R"({"id":null,"cmd":"x","args":"aaaa)", nullptr},
      {R"({"id":12)", nullptr},  // the number may go on beyond the kept text
      {R"({"id":"abc)", nullptr},
      {R"({"id":)", nullptr},
      {R"({"cmd":"save_local_memory","args":{"summary":"aaaa)", nullptr},  // named after the kept text
      {R"({"cmd":"x","args":{"id":5,"summary":"aaaa)", nullptr},             // not at the top level
      {R"({"cmd":"x","args":"\"id\":5,\"summary\":aaaa)", nullptr},          // inside a string
      {R"([{"id":1},"aaaa)", nullptr},
      {R"({"id":1 2,"cmd":"x"aaaa)", nullptr},
      {R"({"id"5,"cmd":"x"aaaa)", nullptr},
      {R"(aaaa)", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const RequestLine request = read_request_line(c.kept, LineEnd::Cut);
    EXPECT_EQ(request.kind, RequestLine::Kind::Refused) << c.kept;
    EXPECT_EQ(request.id, c.id) << c.kept;
    EXPECT_EQ(request.refusal, kTooLong) << c.kept;
  }
  // Deep nesting before the id: stepped over without recursion.
  const std::string deep = R"({"args":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + R"(,"id":3,"x":"aaaa)";
  EXPECT_EQ(read_request_line(deep, LineEnd::Cut).id, 3);
  EXPECT_EQ(read_request_line(R"({"args":)" + std::string(1'000'000, '['), LineEnd::Cut).id, nullptr);
}

TEST(RequestLine, WholeLinesAreReadOrRefusedAsBefore) {
  struct Case {
    std::string line;
    RequestLine::Kind kind;
    Json id;
    std::string refusal;  // or, for a call, its command
  };
  const std::string shape = R"(invalid request line: expected {"id":…,"cmd":"…","args":{…}})";
  std::string wide = R"({"id":4,"cmd":"fetch_tasks","args":{"x":{)";
  for (int member = 0; member < 10'001; ++member) wide += (member == 0 ? "\"k" : ",\"k") + std::to_string(member) + "\":0";
  wide += "}}}";
  const Case cases[] = {
      {R"({"id":1,"cmd":"fetch_tasks","args":{"a":[1]}})", RequestLine::Kind::Call, 1, "fetch_tasks"},
      {R"({"cmd":"fetch_tasks"})", RequestLine::Kind::Call, nullptr, "fetch_tasks"},
      {" \t\r", RequestLine::Kind::Blank, nullptr, ""},
      {R"({"id":7,"args":{}})", RequestLine::Kind::Refused, 7, shape},
      {R"({"id":"x","cmd":5})", RequestLine::Kind::Refused, "x", shape},
      {R"([1,2])", RequestLine::Kind::Refused, nullptr, shape},
      {R"({"id":2,"cmd":"fetch_tasks")", RequestLine::Kind::Refused, nullptr, "invalid request line: not valid JSON"},
      {R"({"id":3,"cmd":"fetch_tasks","args":)" + std::string(600, '[') + std::string(600, ']') + "}",
       RequestLine::Kind::Refused, nullptr, "invalid request line: JSON nested deeper than 512 levels"},
      {wide, RequestLine::Kind::Refused, nullptr, "invalid request line: a JSON object with more than 10000 members"},
  };
  for (const Case& c : cases) {
    const RequestLine request = read_request_line(c.line);
    const std::string shown = c.line.substr(0, 60);
    EXPECT_EQ(request.kind, c.kind) << shown;
    EXPECT_EQ(request.id, c.id) << shown;
    EXPECT_EQ(request.kind == RequestLine::Kind::Call ? request.command : request.refusal, c.refusal) << shown;
  }
  EXPECT_EQ(read_request_line(R"({"id":1,"cmd":"fetch_tasks","args":{"a":[1]}})").arguments, (Json{{"a", {1}}}));
  EXPECT_EQ(read_request_line(R"({"id":1,"cmd":"fetch_tasks"})").arguments, Json::object());
}

}  // namespace
