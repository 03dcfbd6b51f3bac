/*
 * Runs a QUIC server on one background thread that alone drives it, while test threads talk to it
 * through state guarded by a mutex. The loop waits for packets or timers, feeds them to the
 * server, and then runs queued work on its sessions. The server calls back into the handlers,
 * which log what they saw, wake waiting tests and answer the client.
 */
#include "threaded_quic_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace corvel::testing {

using quic::QuicServer;

ThreadedQuicServer::ThreadedQuicServer(std::vector<std::string> alpn) : identity_(makeIdentity()) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays zero, so the kernel picks a free one, and getsockname() reads it back for
  // port().
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  quic::Address local;
  local.len = sizeof(sockaddr_in);
  ::getsockname(fd_, local.sa(), &local.len);
  port_ = ntohs(reinterpret_cast<sockaddr_in*>(&local.storage)->sin_port);
  QuicServer::Options options{identity_.certPem, identity_.keyPem, std::move(alpn)};
  server_ = std::make_unique<QuicServer>(
      options, *this, local, [this](const quic::Address& to, std::span<const uint8_t> p) {
        ::sendto(fd_, p.data(), p.size(), 0, to.sa(), to.len);
      });
  // Started last, because loop() uses server_ and fd_ as soon as it runs.
  thread_ = std::thread([this] { loop(); });
}

ThreadedQuicServer::~ThreadedQuicServer() {
  // The order matters. The loop wakes at least every 5 ms and sees the flag; only after the join
  // may the server go, and the socket is closed last because the server's send callback uses it.
  stop_ = true;
  thread_.join();
  server_.reset();
  ::close(fd_);
}

void ThreadedQuicServer::refuseWith(std::optional<uint16_t> code) {
  std::lock_guard lock(mutex_);
  refuse_ = code;
}

// Returns a copy, so the caller can read it while the server thread goes on appending.
ThreadedQuicServer::Seen ThreadedQuicServer::seen() {
  std::lock_guard lock(mutex_);
  return seen_;
}

bool ThreadedQuicServer::waitFor(const std::function<bool(const Seen&)>& pred, int ms) {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, so it must not call seen() or other methods that lock it.
  // The result is false if it still does not hold when the time is up.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(seen_); });
}

// Returns before fn has run; the loop picks it up on a later pass, so whatever fn refers to must
// live until then. If no session is open at that time, fn is dropped without a call.
void ThreadedQuicServer::withSessions(std::function<void(QuicServer::Session&)> fn) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(fn));
}

void ThreadedQuicServer::onIntroduction(QuicServer::Session& s, const quic::Introduction& intro) {
  std::optional<uint16_t> refuse;
  {
    std::lock_guard lock(mutex_);
    seen_.intros.push_back(intro);
    // Copied out so that the session is used without the lock. A callback such as onClosed() made
    // from within close() would otherwise block on the same mutex.
    refuse = refuse_;
  }
  changed_.notify_all();
  if (refuse) {
    s.close(*refuse, "refused");
    return;
  }
  const std::string welcome = "welcome";
  s.sendFrame(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(welcome.data()), welcome.size()));
}

void ThreadedQuicServer::onFrame(QuicServer::Session& s, bool safety, std::span<const uint8_t> f) {
  {
    std::lock_guard lock(mutex_);
    (safety ? seen_.safetyFrames : seen_.frames).emplace_back(f.begin(), f.end());
  }
  // Waiters are woken before the echo is sent, so a test that sees the frame here cannot assume
  // that the client has its copy yet.
  changed_.notify_all();
  safety ? s.sendSafety(f) : s.sendFrame(f);
}

void ThreadedQuicServer::onDatagram(QuicServer::Session& s, std::span<const uint8_t> d) {
  {
    std::lock_guard lock(mutex_);
    seen_.datagrams.emplace_back(d.begin(), d.end());
  }
  changed_.notify_all();
  s.sendDatagram(d);
}

void ThreadedQuicServer::onClosed(QuicServer::Session&, const quic::CloseInfo& info) {
  {
    std::lock_guard lock(mutex_);
    seen_.closes.push_back(info);
  }
  changed_.notify_all();
}

void ThreadedQuicServer::loop() {
  std::vector<uint8_t> buf(65536);
  while (!stop_) {
    const uint64_t now = quic::nowNs();
    const uint64_t at = server_->nextExpiry();
    int timeout = 5;
    // Nanoseconds become whole milliseconds, capped at 5 so that stop_ and new work are noticed
    // soon. With 3.7 ms left it waits 3, with 40 ms left 5, and with an overdue timer 0.
    if (at != UINT64_MAX) timeout = at <= now ? 0 : std::min<int>(5, int((at - now) / 1000000));
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, timeout);
    // Empties the socket, which is non-blocking, so recvfrom() fails once nothing is left. The
    // address is made anew each time because the call overwrites its length.
    for (;;) {
      quic::Address from;
      from.len = sizeof from.storage;
      const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, from.sa(), &from.len);
      if (n < 0) break;
      server_->receive(from, std::span<const uint8_t>(buf.data(), size_t(n)));
    }
    // The expiry is read again because the packets just received may have moved it.
    if (server_->nextExpiry() <= quic::nowNs()) server_->handleExpiry();
    std::vector<std::function<void(QuicServer::Session&)>> work;
    {
      std::lock_guard lock(mutex_);
      // Swapping the queue out lets the callbacks run without the lock, so they may queue more
      // work for the next pass.
      work.swap(work_);
    }
    for (auto& fn : work) {
      for (QuicServer::Session* s : server_->sessions()) fn(*s);
    }
  }
}

}  // namespace corvel::testing
