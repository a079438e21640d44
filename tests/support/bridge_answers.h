#pragma once
// Reading the bridge's answers in tests.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/result.h"

namespace quorvane::testing {

// The value of a call that must succeed; a refusal fails the test and null stands in.
inline Json ok(Result<Json> answer) {
  EXPECT_TRUE(answer) << answer.error();
  return answer.value_or(Json());
}

// The text of a call that must be refused; a call that was answered instead shows (the start of) its answer.
inline std::string refusal(const Result<Json>& answer) {
  return answer ? "answered " + dump_json(*answer).substr(0, 200) : answer.error();
}

}  // namespace quorvane::testing
