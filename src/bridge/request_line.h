#pragma once
// One call as the page or a script sends it: {"id":…,"cmd":"…","args":{…}}, read into what the
// dispatcher takes, or refused with a text and, where it can be read, the call's id.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "store/input_bounds.h"

namespace quorvane::bridge {

// The longest call text accepted. The largest call the bounds allow carries one text at the store's
// largest bound (a chat message or prompt, a document's content, a memory) with every byte written as
// \u00XX, six bytes each (the most JSON escaping takes), beside a few names and the rest of a call
// (a document's workspace and name, a prompt's context): 1 MiB of room for those.
inline constexpr size_t kMaxCallBytes = 6 * store::kMaxTextBytes + (size_t{1} << 20);

// Why a call text longer than kMaxCallBytes is refused: "longer than 51380224 bytes, the most a call
// can take".
std::string call_too_long_reason();

struct RequestLine {
  enum class Kind {
    Blank,    // nothing but white space: no answer
    Call,     // `id`, `command` and `arguments` hold the call
    Refused,  // answered with `refusal` and `id`
  };
  Kind kind = Kind::Blank;
  Json id;  // null when the line names none, or when it cannot be read
  std::string command;
  Json arguments;
  std::string refusal;
};

// Whether the line was read whole, or only its first kMaxCallBytes bytes were kept.
enum class LineEnd { Whole, Cut };

// Reads one request line of the bridge. A cut line is refused as too long, with the id it names at its
// top level within the kept text; a line whose JSON is refused (nesting or members beyond the bounds,
// not JSON) answers with a null id; a JSON object without a command name answers with its id.
RequestLine read_request_line(std::string_view line, LineEnd end = LineEnd::Whole);

// The value of the top-level "id" member of the object that `text` begins, when the text holds it
// whole; null otherwise. A cheap scan for a call that is not read in full: nested objects and strings
// are stepped over, never copied.
Json call_id_in_prefix(std::string_view text);

}  // namespace quorvane::bridge
