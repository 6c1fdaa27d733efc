/*
 * Passes whole multipart messages through a ZeroMQ socket, one string per frame, and converts
 * 64-bit integers to and from eight little-endian bytes.
 */
#include "RawSocket.h"

namespace rpcz_test {

RawSocket::RawSocket(zmq::context_t& context, int type) : socket_(context, type) {
  // Closing drops unsent messages, so ending the context does not wait for an absent peer.
  socket_.set(zmq::sockopt::linger, 0);
}

void RawSocket::send(const Frames& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    zmq::message_t frame(frames[i].data(), frames[i].size());
    // Every frame but the last is flagged as continued; an empty list sends nothing.
    socket_.send(frame, i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
  }
}

bool RawSocket::receive(Frames* frames, int timeout_ms) {
  frames->clear();
  zmq::pollitem_t item = {socket_.handle(), 0, ZMQ_POLLIN, 0};
  // Only the first frame needs waiting for, as ZeroMQ delivers multipart messages whole.
  if (zmq::poll(&item, 1, std::chrono::milliseconds(timeout_ms)) <= 0) return false;
  for (;;) {
    zmq::message_t frame;
    (void)socket_.recv(frame);
    frames->emplace_back(static_cast<const char*>(frame.data()), frame.size());
    if (!frame.more()) return true;
  }
}

std::string le64(uint64_t value) {
  std::string bytes(8, '\0');
  // Lowest byte first: 258 becomes 2, 1, then six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

uint64_t from_le64(const std::string& bytes) {
  uint64_t value = 0;
  // Needs at least eight bytes; the unsigned cast stops bytes above 127 from sign-extending over
  // the higher bits.
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace rpcz_test
