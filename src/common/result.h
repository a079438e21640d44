#pragma once
// Expected errors travel as values: a body answers its value or the exact error text the page sees.
#include <expected>
#include <string>
#include <utility>

namespace quorvane {

template <typename T>
using Result = std::expected<T, std::string>;

// An error value for any Result<T>: `return fail("text");`
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace quorvane
