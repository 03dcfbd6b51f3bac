#pragma once
// The relay leg's TLS stream, for when UDP gets nowhere: GnuTLS over a TCP
// connection on the library's I/O thread, validated for the server's host
// name against the system trust plus the PEM file named by
// CORVEL_EXTRA_CA_FILE. It carries the leg's relay datagrams in 2-byte
// big-endian length frames. The owner serialises every call under its own
// lock; the socket's reads and writes run on the I/O thread.
#include <asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace corvel::relay {

class Stream : public std::enable_shared_from_this<Stream> {
 public:
  // Frames and the end arrive through these, on the I/O thread, with the
  // owner's lock held (the stream takes it).
  using OnFrame = std::function<void(std::span<const uint8_t>)>;
  using OnClosed = std::function<void()>;
  Stream(std::mutex& ownerLock, OnFrame onFrame, OnClosed onClosed);
  ~Stream();
  // Under the owner's lock. False for a server host GnuTLS cannot take.
  bool open(const asio::ip::tcp::endpoint& relay, const std::string& serverHost);
  // Under the owner's lock: queued until the handshake is done.
  void send(std::span<const uint8_t> frame);
  void close();
  bool ready() const noexcept { return ready_; }

 private:
  void startRead();
  void drive();  // handshake, then records; owner's lock held
  void flush();  // owner's lock held; the write starts on the I/O thread
  void fail();
  static long pushFn(void* self, const void* data, size_t len);
  static long pullFn(void* self, void* data, size_t len);

  std::mutex& lock_;
  std::string host_;  // GnuTLS checks against it for the session's life
  OnFrame onFrame_;
  OnClosed onClosed_;
  asio::ip::tcp::socket socket_;
  void* session_ = nullptr;  // gnutls_session_t
  std::vector<uint8_t> inCipher_, outCipher_, writing_, plain_, framed_;
  std::deque<std::vector<uint8_t>> waiting_;  // frames before the handshake
  std::array<uint8_t, 4096> rx_{};
  bool connected_ = false, ready_ = false, closed_ = false, writeBusy_ = false;
};

}  // namespace corvel::relay
