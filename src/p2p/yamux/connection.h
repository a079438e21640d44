#pragma once
// Yamux over a secured byte stream: one reader and one writer coroutine drive the Session; streams
// wait on it through Signals. Reading pauses while our own output is backed up, so a peer that
// floods pings or window updates without reading is slowed, not buffered without end.
#include <memory>
#include <unordered_map>

#include "p2p/io/deadline.h"
#include "p2p/swarm/muxed_connection.h"
#include "p2p/yamux/session.h"

namespace p2p::noise {
class SecureStream;
}

namespace p2p::yamux {

class YamuxStream;

class YamuxConnection final : public MuxedConnection {
 public:
  YamuxConnection(Executor executor, std::unique_ptr<ByteStream> secure, Session::Role role, Config config);
  ~YamuxConnection() override;

  void start(InboundStream inbound, Closed closed) override;
  Task<std::shared_ptr<Stream>> open_stream() override;
  void close() override;
  bool is_closed() const override { return closed_; }

 private:
  friend class YamuxStream;
  Task<void> read_loop();
  Task<void> write_loop();
  void dispatch_events();
  void flush() { output_ready_.notify(); }
  void shut_down(const std::string& reason);
  void begin_close(std::string reason);
  void forget(uint32_t id);

  Executor executor_;
  std::unique_ptr<ByteStream> secure_;
  noise::SecureStream* noise_ = nullptr;  // secure_ when it is a Noise channel (read without a copy)
  Session session_;
  InboundStream inbound_;
  Closed on_closed_;
  std::unordered_map<uint32_t, YamuxStream*> streams_;
  Signal output_ready_;
  Signal output_drained_;
  bool closed_ = false;
  bool closing_ = false;
  bool writer_done_ = false;
  std::unique_ptr<Deadline> close_deadline_;
  std::string close_reason_;
};

class YamuxStream final : public Stream {
 public:
  YamuxStream(std::shared_ptr<YamuxConnection> connection, uint32_t id, const Executor& executor);
  ~YamuxStream() override;

  Task<void> write(ByteView data) override;
  Task<void> close_write() override;
  void reset() override;
  uint32_t id() const { return id_; }

 protected:
  Task<size_t> read_from_source(std::span<uint8_t> into) override;

 private:
  friend class YamuxConnection;
  YamuxConnection& owner() { return static_cast<YamuxConnection&>(*connection_); }
  uint32_t id_;
  Signal readable_;
  Signal writable_;
};

}  // namespace p2p::yamux
