#pragma once
// multistream-select 1.0 as a state machine over bytes, without I/O: the caller feeds what it reads
// and writes what the machine produces. The dialer pipelines the header with its first proposal;
// the listener accepts pipelined proposals and hands back whatever bytes followed the agreement.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/base/bytes.h"

namespace p2p::multistream {

inline constexpr std::string_view kProtocolId = "/multistream/1.0.0";
inline constexpr size_t kMaxMessageLength = 1024;  // one protocol id and its newline
inline constexpr size_t kMaxRejections = 32;       // proposals a listener answers "na" to before giving up

// One message: varint length, the text, a newline.
void encode_message(std::string_view text, Bytes& out);

enum class ParseStatus { Ok, NeedMore, Invalid };
struct ParsedMessage {
  ParseStatus status = ParseStatus::Invalid;
  std::string text;  // without its newline
  size_t consumed = 0;
};
// Parses the message at the front of `input`.
ParsedMessage parse_message(ByteView input);

class Negotiation {
 public:
  enum class State { Negotiating, Done, Failed };
  using Supported = std::function<bool(std::string_view protocol)>;

  static Negotiation dialer(std::vector<std::string> proposals);
  static Negotiation listener(Supported supported);

  // Feeds received bytes; may produce output and change the state.
  void receive(ByteView data);
  // Bytes to send now (the dialer's opening messages are ready right after construction; the
  // listener's header follows the dialer's).
  Bytes take_output();

  State state() const { return state_; }
  const std::string& protocol() const { return protocol_; }
  const std::string& error() const { return error_; }
  // Bytes that arrived after the agreement; they belong to the chosen protocol.
  Bytes take_leftover();

 private:
  Negotiation() = default;
  void handle(const std::string& message);
  void fail(std::string why);

  bool is_dialer_ = false;
  bool header_seen_ = false;
  std::vector<std::string> proposals_;
  size_t next_proposal_ = 0;  // dialer: index of the proposal awaiting an answer
  Supported supported_;
  size_t rejections_ = 0;
  State state_ = State::Negotiating;
  std::string protocol_;
  std::string error_;
  Bytes input_;
  Bytes output_;
};

}  // namespace p2p::multistream
