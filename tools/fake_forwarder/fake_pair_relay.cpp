/*
 * Runs the library's relay server behind a loopback UDP socket. start() binds the socket and
 * launches a thread that polls it and hands each datagram to the server, which sends through the
 * callback given in the constructor. Test calls reach the same server from another thread, so they
 * and the receive loop take mutex_ around it. stop() ends the loop, joins the thread and closes
 * the socket.
 */
#include "fake_forwarder/fake_pair_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::tools {

// The callback reads fd_ when it sends, so the server can be built before start() opens the
// socket. MSG_DONTWAIT drops a datagram rather than block on a full socket buffer.
FakePairRelay::FakePairRelay()
    : server_(std::make_unique<corvel::relay::RelayServer>(
          [this](const corvel::relay::Address& to, std::span<const uint8_t> bytes) {
            ::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&to.storage), to.length);
          })) {}

FakePairRelay::~FakePairRelay() {
  stop();
}

bool FakePairRelay::start(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // With port 0 the system picks the port, so the real one is read back through getsockname.
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
  return true;
}

void FakePairRelay::stop() {
  stop_ = true;
  // Join before close: run() still uses fd_ until it sees stop_, at most about one 10 ms poll
  // later when idle.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FakePairRelay::run() {
  uint8_t buf[2048];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    corvel::relay::Address from;
    from.length = sizeof from.storage;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0,
                                 reinterpret_cast<sockaddr*>(&from.storage), &from.length);
    if (n <= 0) continue;
    std::lock_guard lock(mutex_);
    server_->onDatagram(from, std::span<const uint8_t>(buf, size_t(n)));
  }
}

void FakePairRelay::addAllocation(uint32_t id, const Token& leg0, const Token& leg1) {
  std::lock_guard lock(mutex_);
  server_->addAllocation(id, leg0, leg1);
}

void FakePairRelay::expire(uint32_t id) {
  std::lock_guard lock(mutex_);
  server_->expire(id);
}

void FakePairRelay::setFaults(const corvel::relay::ServerFaults& faults) {
  std::lock_guard lock(mutex_);
  server_->faults = faults;
}

int FakePairRelay::binds() const {
  std::lock_guard lock(mutex_);
  return server_->binds;
}

int FakePairRelay::forwarded() const {
  std::lock_guard lock(mutex_);
  return server_->forwarded;
}

bool FakePairRelay::bound(uint32_t id, uint8_t leg) const {
  std::lock_guard lock(mutex_);
  return server_->bound(id, leg);
}

}  // namespace qv::tools
