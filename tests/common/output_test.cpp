// Diagnostic lines share stdout with the bridge's answers, one a line: whatever text a line quotes
// must leave it one line, and ordinary text must come out as it went in.
#include "common/output.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

using quorvane::as_one_line;

TEST(OutputLines, LineBreaksAndControlCharactersAreEscaped) {
  struct Case {
    std::string text;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"Submitting task cid-1 to grid...", "Submitting task cid-1 to grid..."},
      {"C:\\Projects\\notes 'x' \"y\" Café 😀", "C:\\Projects\\notes 'x' \"y\" Café 😀"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"a\tb", "a\\tb"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"\x1b[2K\x7f", "\\u001b[2K\\u007f"},
      {"\x0b\x0c\x1c\x1d\x1e", "\\u000b\\u000c\\u001c\\u001d\\u001e"},
      // Line ends other readers split at: next line (a C1 control) and the Unicode separators.
      {"a\u0085b\u2028c\u2029d", "a\\u0085b\\u2028c\\u2029d"},
      {"\u0080\u009f\u00a0", "\\u0080\\u009f\u00a0"},
      // Bytes that are no UTF-8 pass as they are: no reader takes them for a line end.
      {"\xc2\xff\xe2\x80", "\xc2\xff\xe2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_one_line(c.text), c.line) << c.text;
  }
}

TEST(OutputLines, AnswerLinesStayTheSameJson) {
  // The bridge's answers are compact JSON; escaping what JSON leaves raw keeps the same value.
  const quorvane::Json answer = {{"id", 1}, {"ok", "a\u2028b\u0085c\x7f"}};
  const std::string line = as_one_line(quorvane::dump_json(answer));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(quorvane::parse_json(line).value(), answer);
}

}  // namespace
