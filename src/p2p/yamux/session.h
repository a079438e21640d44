#pragma once
// Yamux stream multiplexing as a state machine over bytes, without I/O: frames in, events and frames
// out. Flow control follows the protocol's per-stream windows (256 KiB to start, grown by window
// updates as the reader consumes); a peer that sends past its window, reuses a live stream id or
// opens streams of the wrong parity breaks the session, while frames for streams that are gone are
// dropped. Every buffer is bounded: a stream holds at most its window, the session at most its
// stream cap.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "p2p/base/bytes.h"

namespace p2p::yamux {

inline constexpr std::string_view kProtocolId = "/yamux/1.0.0";
inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kInitialWindow = 256 * 1024;

enum class FrameType : uint8_t { Data = 0, WindowUpdate = 1, Ping = 2, GoAway = 3 };
namespace flag {
inline constexpr uint16_t kSyn = 1;
inline constexpr uint16_t kAck = 2;
inline constexpr uint16_t kFin = 4;
inline constexpr uint16_t kRst = 8;
}  // namespace flag
enum class GoAwayCode : uint32_t { Normal = 0, ProtocolError = 1, InternalError = 2 };

struct Header {
  uint8_t version = 0;
  FrameType type = FrameType::Data;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t length = 0;
};
void encode_header(const Header& header, Bytes& out);
Header decode_header(const uint8_t* bytes);

struct Config {
  uint32_t max_stream_window = 16 * 1024 * 1024;   // how far a stream's receive window may grow
  size_t max_window_growth = 64 * 1024 * 1024;      // all streams' growth beyond the initial window
  size_t max_streams = 256;                         // live streams per session
  uint32_t max_frame_payload = 256 * 1024;         // data per frame we send
};

class Session {
 public:
  enum class Role { Client, Server };  // the client (dialer) opens odd ids, the server even ones

  struct Event {
    enum class Kind {
      StreamOpened,  // the peer opened `stream`
      Readable,      // data arrived on `stream`
      ReadClosed,    // the peer finished writing on `stream`
      Writable,      // `stream`'s send window grew
      StreamReset,   // the peer reset `stream`
      PingAnswered,  // our ping came back (`value` is its opaque number)
      GoAway,        // the peer will accept no new streams (`value` is its code)
    } kind;
    uint32_t stream = 0;
    uint32_t value = 0;
  };

  Session(Role role, Config config);

  // Input: every byte received from the peer, in order.
  void receive(ByteView data);
  std::vector<Event> take_events() { return std::exchange(events_, {}); }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

  // Output: the bytes to send to the peer.
  Bytes take_output() { return std::exchange(output_, {}); }
  // Swaps the pending output into `out` (cleared first), keeping both buffers' capacity.
  void take_output(Bytes& out) {
    out.clear();
    out.swap(output_);
  }
  size_t output_size() const { return output_.size(); }

  // Streams. Ids handed out by open_stream() and StreamOpened stay valid until release().
  std::optional<uint32_t> open_stream();  // nothing after a go-away or at the stream cap
  size_t write(uint32_t id, ByteView data);  // bytes taken (within the send window)
  size_t read(uint32_t id, std::span<uint8_t> into);
  size_t readable(uint32_t id) const;
  size_t send_window(uint32_t id) const;
  bool read_closed(uint32_t id) const;   // FIN received
  bool write_closed(uint32_t id) const;  // FIN sent or reset
  bool is_reset(uint32_t id) const;
  void acknowledge(uint32_t id);  // answer the peer's SYN at once (an ACK with no data)
  void close_write(uint32_t id);  // FIN
  void reset(uint32_t id);        // RST
  // The owner is done with the stream. One we finished writing waits for the peer's FIN (a reset
  // could make the peer drop data it has not read yet); one still open for writing is reset.
  void release(uint32_t id);

  void ping(uint32_t opaque);
  void go_away(GoAwayCode code);
  bool remote_went_away() const { return remote_go_away_; }
  size_t live_streams() const { return streams_.size(); }
  size_t active_streams() const;  // open in at least one direction, not reset

 private:
  struct Stream {
    uint32_t receive_window = kInitialWindow;  // credit the peer still has
    uint32_t send_window = kInitialWindow;
    uint32_t window_target = kInitialWindow;
    Bytes received;            // bytes [read_offset, end) are unread
    size_t read_offset = 0;
    size_t buffered = 0;
    bool acknowledged = false;  // our first frame must carry SYN (ours) or ACK (theirs)
    bool opened_locally = false;
    bool read_closed = false;
    bool write_closed = false;
    bool reset = false;
    bool released = false;  // the owner is gone; waiting for the peer's FIN
    bool window_was_short = false;  // the peer used most of its credit before we read
  };

  void handle_frame(const Header& header);
  // A stream frame in two halves, so that a data frame's body can be taken piece by piece as it
  // arrives: begin_stream_frame() does the frame's bookkeeping (opening, window accounting) from its
  // header, the body goes to the stream, and end_stream_frame() applies its FIN or RST.
  struct FrameInProgress {
    Header header;
    size_t body_left = 0;
    bool deliver = false;     // the body goes to the stream's buffer
    bool apply_flags = false;  // end_stream_frame() is due once the body is in
  };
  FrameInProgress begin_stream_frame(const Header& header);
  void deliver_body(uint32_t id, ByteView piece);
  void end_stream_frame(const Header& header);
  void fail(std::string why, GoAwayCode code = GoAwayCode::ProtocolError);
  void emit_frame(FrameType type, uint16_t flags, uint32_t id, uint32_t length, ByteView body = {});
  uint16_t opening_flags(Stream& stream);
  void maybe_grow_window(uint32_t id, Stream& stream);
  bool is_remote_id(uint32_t id) const;
  void forget(uint32_t id);
  Stream* find(uint32_t id);
  const Stream* find(uint32_t id) const;

  Role role_;
  Config config_;
  uint32_t next_id_;
  std::unordered_map<uint32_t, Stream> streams_;
  std::vector<Event> events_;
  Bytes input_;  // a frame header cut by the end of the received bytes
  std::optional<FrameInProgress> frame_;  // a data frame whose body is still arriving
  Bytes output_;
  size_t window_growth_ = 0;
  bool failed_ = false;
  bool remote_go_away_ = false;
  bool local_go_away_ = false;
  std::string error_;
};

}  // namespace p2p::yamux
