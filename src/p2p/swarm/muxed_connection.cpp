/*
 * Keeps each connection's count of busy streams: a stream adds one when built and takes it back
 * when destroyed or told not to count, and the hook hears each change.
 */
#include "p2p/swarm/muxed_connection.h"

namespace p2p {

Stream::Stream(std::shared_ptr<MuxedConnection> connection) : connection_(std::move(connection)) {
  connection_->add_busy(1);
}

Stream::~Stream() {
  if (counts_for_keep_alive_) connection_->add_busy(-1);
}

void Stream::set_keep_alive(bool keep) {
  // Without this check a repeated call would count the same stream twice.
  if (counts_for_keep_alive_ == keep) return;
  counts_for_keep_alive_ = keep;
  connection_->add_busy(keep ? 1 : -1);
}

void MuxedConnection::add_busy(int delta) {
  busy_streams_ = delta > 0 ? busy_streams_ + 1 : busy_streams_ - 1;
  if (busy_hook_) busy_hook_(busy_streams_);
}

}  // namespace p2p
