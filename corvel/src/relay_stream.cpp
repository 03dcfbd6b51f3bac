/*
 * Carries relay frames over TLS on TCP, with GnuTLS working on memory buffers instead of the
 * socket. Bytes read go into inCipher_, drive() pulls them through the handshake or decryption and
 * hands whole frames to onFrame_; send() encrypts into outCipher_, which flush() writes out. The
 * owner's mutex guards all this state: the socket handlers take it themselves, while send() and
 * close() do not, so their caller must hold it. Callbacks from the handlers run with it held and
 * must not lock it again.
 */
#include "relay_stream.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "relay_wire.h"
#include "runtime.h"

namespace corvel::relay {
namespace {

gnutls_session_t sessionOf(void* p) {
  return static_cast<gnutls_session_t>(p);
}

// The trust store, parsed once per process for each extra CA file (the
// library's documented trust setting, for private relays and tests) and
// shared by every stream: parsing the system's certificates at each open
// held the I/O thread, and with it every connection, for tens of
// milliseconds (seconds in an instrumented build). Kept until the process
// ends, like the library, and never destroyed: statics made after the
// runtime's exit handler are destroyed before it stops the I/O thread.
gnutls_certificate_credentials_t sharedCredentials() {
  const char* extra = std::getenv("CORVEL_EXTRA_CA_FILE");
  const std::string file = extra ? extra : "";
  static auto* lock = new std::mutex;
  static auto* byFile = new std::map<std::string, gnutls_certificate_credentials_t>;
  // Held while parsing too, so two streams opening at once don't load the same file twice.
  std::lock_guard guard(*lock);
  if (const auto it = byFile->find(file); it != byFile->end()) return it->second;
  gnutls_certificate_credentials_t creds = nullptr;
  if (gnutls_certificate_allocate_credentials(&creds) != 0) return nullptr;
  gnutls_certificate_set_x509_system_trust(creds);
  if (!file.empty())
    gnutls_certificate_set_x509_trust_file(creds, file.c_str(), GNUTLS_X509_FMT_PEM);
  byFile->emplace(file, creds);
  return creds;
}

}  // namespace

// lock_ is a reference: the mutex must outlive the stream, which pending socket handlers can keep
// alive after the owner lets go.
Stream::Stream(std::mutex& ownerLock, OnFrame onFrame, OnClosed onClosed)
    : lock_(ownerLock),
      onFrame_(std::move(onFrame)),
      onClosed_(std::move(onClosed)),
      socket_(Runtime::get().io()) {}

Stream::~Stream() {
  if (session_) gnutls_deinit(sessionOf(session_));
}

// Call once, on a stream already held by a shared_ptr. False means that no connection was started
// and onClosed_ will not be called; later failures come through onClosed_.
bool Stream::open(const asio::ip::tcp::endpoint& relay, const std::string& serverHost) {
  host_ = serverHost;
  gnutls_certificate_credentials_t creds = sharedCredentials();
  if (creds == nullptr) return false;
  gnutls_session_t s = nullptr;
  if (gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NONBLOCK) != 0) return false;
  session_ = s;
  if (gnutls_set_default_priority(s) != 0 ||
      gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, creds) != 0)
    return false;
  asio::error_code ec;
  asio::ip::make_address(host_, ec);
  if (ec && gnutls_server_name_set(s, GNUTLS_NAME_DNS, host_.data(), host_.size()) != 0)
    return false;  // SNI only for names
  // GnuTLS keeps the pointer, which is why the name is first copied into host_.
  gnutls_session_set_verify_cert(s, host_.c_str(), 0);
  gnutls_transport_set_ptr(s, this);
  gnutls_transport_set_push_function(s, [](gnutls_transport_ptr_t p, const void* d, size_t n) {
    return static_cast<ssize_t>(pushFn(p, d, n));
  });
  gnutls_transport_set_pull_function(s, [](gnutls_transport_ptr_t p, void* d, size_t n) {
    return static_cast<ssize_t>(pullFn(p, d, n));
  });
  socket_.async_connect(relay, [self = shared_from_this()](const asio::error_code& cec) {
    std::lock_guard lock(self->lock_);
    if (self->closed_) return;
    if (cec) {
      self->fail();
      return;
    }
    self->connected_ = true;
    asio::error_code nec;
    self->socket_.set_option(asio::ip::tcp::no_delay(true), nec);
    self->drive();
    self->startRead();
  });
  return true;
}

// Takes everything at once, so GnuTLS never sees a full socket; the bytes leave only when flush()
// runs.
long Stream::pushFn(void* p, const void* data, size_t len) {
  auto* self = static_cast<Stream*>(p);
  const auto* b = static_cast<const uint8_t*>(data);
  self->outCipher_.insert(self->outCipher_.end(), b, b + len);
  return static_cast<long>(len);
}

long Stream::pullFn(void* p, void* data, size_t len) {
  auto* self = static_cast<Stream*>(p);
  if (self->inCipher_.empty()) {
    // Tells GnuTLS to try again later; drive() then waits for the next read instead of failing.
    gnutls_transport_set_errno(sessionOf(self->session_), EAGAIN);
    return -1;
  }
  const size_t n = std::min(len, self->inCipher_.size());
  std::memcpy(data, self->inCipher_.data(), n);
  self->inCipher_.erase(self->inCipher_.begin(), self->inCipher_.begin() + n);
  return static_cast<long>(n);
}

void Stream::startRead() {
  socket_.async_read_some(
      asio::buffer(rx_), [self = shared_from_this()](const asio::error_code& ec, size_t n) {
        std::lock_guard lock(self->lock_);
        if (self->closed_) return;
        if (ec) {
          self->fail();
          return;
        }
        self->inCipher_.insert(self->inCipher_.end(), self->rx_.begin(), self->rx_.begin() + n);
        self->drive();
        if (!self->closed_) self->startRead();
      });
}

void Stream::drive() {
  gnutls_session_t s = sessionOf(session_);
  if (!ready_) {
    const int rv = gnutls_handshake(s);
    if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED) {
      // The handshake may have produced bytes before it stopped to wait, such as the client's
      // first message, and the relay answers only once they are sent.
      flush();
      return;
    }
    if (rv < 0) {
      flush();
      fail();  // an untrusted certificate or another host name ends here
      return;
    }
    // Must come before the loop: until ready_ is set, send() would put each frame back into
    // waiting_.
    ready_ = true;
    while (!waiting_.empty()) {
      send(waiting_.front());
      waiting_.pop_front();
    }
  }
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = gnutls_record_recv(s, buf, sizeof buf);
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) break;
    if (n < 0 && !gnutls_error_is_fatal(int(n))) continue;  // a warning alert and the like
    // Zero is the peer's orderly end of TLS.
    if (n <= 0) {
      fail();
      return;
    }
    plain_.insert(plain_.end(), buf, buf + n);
  }
  size_t at = 0;
  while (const auto f = nextStreamFrame(std::span<const uint8_t>(plain_).subspan(at))) {
    onFrame_(f->first);
    // The callback may have closed the stream, and no further frame may reach the owner after
    // that.
    if (closed_) return;
    at += f->second;
  }
  // Drops the delivered frames in one go; the start of an incomplete one stays for the next read.
  plain_.erase(plain_.begin(), plain_.begin() + at);
  flush();
}

void Stream::send(std::span<const uint8_t> frame) {
  if (closed_ || frame.size() > kMaxStreamFrame) return;
  if (!ready_) {
    // Holds at most 256 frames until the handshake is done; the 257th and later ones are dropped
    // without a word, as are oversized frames and those after closing.
    if (waiting_.size() < 256) waiting_.emplace_back(frame.begin(), frame.end());
    return;
  }
  framed_.clear();  // keeps its capacity: no allocation per datagram
  appendStreamFrame(frame, framed_);
  if (gnutls_record_send(sessionOf(session_), framed_.data(), framed_.size()) < 0) {
    fail();
    return;
  }
  flush();
}

void Stream::flush() {
  if (outCipher_.empty() || !connected_ || closed_) return;
  // Posted, never run in place: the caller holds the lock that the handler takes.
  asio::post(Runtime::get().io(), [self = shared_from_this()] {
    std::lock_guard lock(self->lock_);
    // Several flushes may be posted before the first runs. One write is in progress at a time, as
    // overlapping ones could mix their bytes on the wire.
    if (self->writeBusy_ || self->closed_ || self->outCipher_.empty()) return;
    self->writeBusy_ = true;
    // writing_ must stay untouched until the write ends, so new bytes gather in outCipher_
    // meanwhile.
    self->writing_.swap(self->outCipher_);
    self->outCipher_.clear();
    asio::async_write(self->socket_, asio::buffer(self->writing_),
                      [self](const asio::error_code& ec, size_t) {
                        std::lock_guard lock2(self->lock_);
                        self->writeBusy_ = false;
                        if (self->closed_) return;
                        if (ec) {
                          self->fail();
                          return;
                        }
                        self->writing_.clear();
                        // Sends what gathered during this write, whose own flushes found it busy
                        // and gave up.
                        self->flush();
                      });
  });
}

void Stream::fail() {
  if (closed_) return;
  // The owner may drop its reference in onClosed_.
  const auto keep = shared_from_this();
  // Set before onClosed_ runs, so a send() or close() from inside it does nothing and the callback
  // comes only once.
  closed_ = true;
  ready_ = false;
  asio::error_code ec;
  socket_.close(ec);
  onClosed_();
}

// The owner's own way to end the stream: onClosed_ is not called, and bytes still in outCipher_
// are not sent. Handlers that end later see closed_ and return.
void Stream::close() {
  if (closed_) return;
  closed_ = true;
  ready_ = false;
  asio::post(Runtime::get().io(), [self = shared_from_this()] {
    asio::error_code ec;
    self->socket_.close(ec);
  });
}

}  // namespace corvel::relay
