#include "fake_forwarder/fake_pair_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gnutls/gnutls.h>

#include <cstring>

namespace qv::tools {

// One TLS stream leg; its pseudo address is AF_UNIX with the id.
struct FakePairRelay::StreamConn {
  uint32_t id = 0;
  int fd = -1;
  gnutls_session_t session = nullptr;
  std::mutex sendMutex;
  std::atomic<bool> open{true};
};

namespace {

corvel::relay::Address streamLegAddress(uint32_t id) {
  corvel::relay::Address a;
  a.storage.ss_family = AF_UNIX;
  std::memcpy(reinterpret_cast<uint8_t*>(&a.storage) + sizeof(sa_family_t), &id, 4);
  a.length = sizeof(sa_family_t) + 4;
  return a;
}

}  // namespace

FakePairRelay::FakePairRelay()
    : server_(std::make_unique<corvel::relay::RelayServer>(
          [this](const corvel::relay::Address& to, std::span<const uint8_t> bytes) {
            sendTo(to, bytes);
          })) {}

FakePairRelay::~FakePairRelay() {
  stop();
}

void FakePairRelay::sendTo(const corvel::relay::Address& to, std::span<const uint8_t> bytes) {
  if (to.storage.ss_family != AF_UNIX) {
    ::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&to.storage), to.length);
    return;
  }
  uint32_t id;
  std::memcpy(&id, reinterpret_cast<const uint8_t*>(&to.storage) + sizeof(sa_family_t), 4);
  std::shared_ptr<StreamConn> conn;
  {
    std::lock_guard lock(streamsMutex_);
    for (const auto& s : streams_)
      if (s->id == id && s->open) conn = s;
  }
  corvel::relay::Bytes framed;
  if (!conn || !corvel::relay::appendStreamFrame(bytes, framed)) return;
  std::lock_guard lock(conn->sendMutex);
  // The serving thread may have ended it since.
  if (conn->open && conn->session) gnutls_record_send(conn->session, framed.data(), framed.size());
}

bool FakePairRelay::startStream(const std::string& certPem, const std::string& keyPem) {
  gnutls_certificate_credentials_t creds = nullptr;
  if (gnutls_certificate_allocate_credentials(&creds) != 0) return false;
  creds_ = creds;
  const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(certPem.data())),
                            static_cast<unsigned>(certPem.size())};
  const gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(keyPem.data())),
                           static_cast<unsigned>(keyPem.size())};
  if (gnutls_certificate_set_x509_key_mem(creds, &cert, &key, GNUTLS_X509_FMT_PEM) < 0)
    return false;
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 8) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  streamPort_ = ntohs(a.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void FakePairRelay::acceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    auto conn = std::make_shared<StreamConn>();
    conn->fd = fd;
    {
      std::lock_guard lock(streamsMutex_);
      conn->id = nextStreamId_++;
      streams_.push_back(conn);
      streamThreads_.emplace_back([this, conn] { serveStream(conn); });
    }
  }
}

void FakePairRelay::serveStream(std::shared_ptr<StreamConn> conn) {
  gnutls_session_t s = nullptr;
  gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_SIGNAL);  // a closed peer is no SIGPIPE
  gnutls_set_default_priority(s);
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE,
                         static_cast<gnutls_certificate_credentials_t>(creds_));
  gnutls_transport_set_int(s, conn->fd);
  gnutls_handshake_set_timeout(s, 5000);
  // Reads time out so that stop() and dropStreams() are noticed.
  timeval tv{0, 50'000};
  ::setsockopt(conn->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int rv;
  do {
    rv = gnutls_handshake(s);
  } while (rv < 0 && !gnutls_error_is_fatal(rv) && !stop_ && conn->open);
  {
    std::lock_guard lock(conn->sendMutex);
    conn->session = s;
  }
  if (rv == 0) ++streamConnections_;
  std::vector<uint8_t> plain;
  uint8_t buf[4096];
  while (rv == 0 && !stop_ && conn->open) {
    const ssize_t n = gnutls_record_recv(s, buf, sizeof buf);
    if (n < 0 && !gnutls_error_is_fatal(int(n))) continue;  // timeouts, warning alerts
    if (n <= 0) break;
    plain.insert(plain.end(), buf, buf + n);
    size_t at = 0;
    while (const auto f =
               corvel::relay::nextStreamFrame(std::span<const uint8_t>(plain).subspan(at))) {
      std::lock_guard lock(mutex_);
      server_->onDatagram(streamLegAddress(conn->id), f->first);
      at += f->second;
    }
    plain.erase(plain.begin(), plain.begin() + at);
  }
  std::lock_guard lock(conn->sendMutex);
  conn->open = false;
  ::shutdown(conn->fd, SHUT_RDWR);
}

void FakePairRelay::dropStreams() {
  std::lock_guard lock(streamsMutex_);
  for (const auto& s : streams_) s->open = false;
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
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
  return true;
}

void FakePairRelay::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& t : streamThreads_)
    if (t.joinable()) t.join();
  streamThreads_.clear();
  for (const auto& s : streams_) {
    if (s->session) gnutls_deinit(s->session);
    ::close(s->fd);
  }
  streams_.clear();
  if (creds_)
    gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(creds_));
  creds_ = nullptr;
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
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
