/*
 * Wraps one native QUIC handle: the constructor packs the configuration into a flat record,
 * creates the handle and registers for notifications. A notification schedules drain(), which
 * empties the library's event queue first and then hands out datagrams, either to the view sink or
 * to the broadcast. Sends and polls go through native buffers that live as long as the handle and
 * are reused by each call, so received data is copied out or only lent during a callback. After
 * dispose() the calls that need the handle throw through checkLive.
 */
#include "lean/quic/lean_quic_client.h"

#include <cstring>
#include <string>

#include "base/thread_safe_poster.h"
#include "lean/lean_alloc.h"
#include "lean/lean_bindings.h"
#include "lean/lean_exception.h"
#include "lean/lean_library.h"
#include "lean/lean_record.h"
#include "lean/quic/lean_quic_config.h"

namespace qv::lean {
namespace {

// Byte sizes of the library's records. The last field written to the configuration, the token
// length at offset 160, takes 8 bytes and ends at 168; the last event field, at 20, takes 4 and
// ends at 24.
constexpr size_t kConfigSize = 168;
constexpr size_t kEventSize = 24;
constexpr size_t kStatsSize = 88;

}  // namespace

// Codes 1 to 7 equal the enum's values, so 4 becomes timeout; 0, 8 and above become unknown
// instead of an enum value without a name.
QuicFailKind quicFailKindFromCode(uint32_t code) noexcept {
  return code >= 1 && code <= 7 ? static_cast<QuicFailKind>(code) : QuicFailKind::unknown;
}

LeanQuicClient::LeanQuicClient(std::shared_ptr<const LeanLibrary> library,
                               const LeanQuicConfig& config, base::ThreadSafePoster& poster)
    : library_(std::move(library)), b_(library_->bindings()), drains_(poster, [this] { drain(); }) {
  // The record and everything it points to live only for the call: the
  // library copies what it keeps.
  std::vector<void*> keep;
  // Makes a native copy of the string and notes it in keep, so that it is freed together with the
  // record after the call.
  auto text = [&keep](std::string_view s) {
    char* p = leanCString(s);
    keep.push_back(p);
    return p;
  };
  auto* rec = static_cast<uint8_t*>(leanCalloc(kConfigSize));
  keep.push_back(rec);
  auto* credential = static_cast<uint8_t*>(leanCalloc(config.credential().size()));
  keep.push_back(credential);
  std::memcpy(credential, config.credential().data(), config.credential().size());
  // Each record starts with its own size. Fields not written here stay zero from leanCalloc, so an
  // absent pin, client id or token reaches the library as a null pointer.
  record::put<uint32_t>(rec, 0, kConfigSize);
  record::putPointer(rec, 8, text(config.host()));
  record::putPointer(rec, 24, credential);
  // The credential goes as pointer and length, not as C text, so it may contain zero bytes.
  record::put<uint64_t>(rec, 32, config.credential().size());
  if (config.pin()) record::putPointer(rec, 40, text(*config.pin()));
  record::putPointer(rec, 72, text(config.appVersion()));
  if (config.clientId()) record::putPointer(rec, 80, text(*config.clientId()));
  record::put<uint16_t>(rec, 88, config.port());
  record::put<uint8_t>(rec, 91, static_cast<uint8_t>(config.authKind()));
  if (config.sessionToken()) {
    const std::string& token = *config.sessionToken();
    auto* t = static_cast<uint8_t*>(leanCalloc(token.size()));
    keep.push_back(t);
    std::memcpy(t, token.data(), token.size());
    record::putPointer(rec, 152, t);
    record::put<uint64_t>(rec, 160, token.size());
  }
  auto* out = static_cast<uint64_t*>(leanCalloc(8));
  keep.push_back(out);
  const int32_t rv = b_.quicNew(rec, out);
  handle_ = *out;
  // Freed before the check, because leanCheck may throw and keep holds plain pointers that nothing
  // else would release.
  for (void* p : keep) leanFree(p);
  leanCheck(rv, "quicNew");

  // From here on the guard owns the handle. The buffers must exist before notifications are
  // registered below, since a drain writes into them.
  guard_ = LeanHandleGuard(library_, handle_);
  payload_ = static_cast<uint8_t*>(leanCalloc(kMaxFrame));
  dg_ = static_cast<uint8_t*>(leanCalloc(kMaxDatagram));
  dgLen_ = static_cast<uint32_t*>(leanCalloc(sizeof(uint32_t)));
  event_ = static_cast<uint8_t*>(leanCalloc(kEventSize));
  stats_ = static_cast<uint8_t*>(leanCalloc(kStatsSize));
  send_ = static_cast<uint8_t*>(leanCalloc(kMaxFrame));
  dgView_ = std::span<const uint8_t>(dg_, kMaxDatagram);
  b_.quicSetNotify(handle_, &LeanDrainScheduler::notified, drains_.userPointer(), nullptr);
  scheduleDrain();  // events from before the registration
}

LeanQuicClient::~LeanQuicClient() {
  if (!disposed_) {
    // The guard's finaliser destroys the handle, which also ends its
    // notifications; only then may the cell go.
    guard_ = LeanHandleGuard();
    freeNative();
  }
}

// Runs on a scheduled drain and once more from dispose(). The disposed_ flag is tested again after
// each delivery, because a receiver may dispose the client, which frees the buffers the next poll
// would write to.
void LeanQuicClient::drain() {
  if (disposed_) return;
  while (!disposed_) {
    // The size field is set anew for each poll, as the record is reused.
    record::put<uint32_t>(event_, 0, kEventSize);
    // Any nonzero result ends the loop, be it an empty queue or an error.
    if (b_.quicPollEvent(handle_, event_, payload_, kMaxFrame) != 0) break;
    const uint32_t kind = record::get<uint32_t>(event_, 4);
    const uint32_t code = record::get<uint32_t>(event_, 12);
    const uint32_t value = record::get<uint32_t>(event_, 16);
    const uint32_t len = record::get<uint32_t>(event_, 20);
    if (len > kMaxFrame) continue;  // a length past the buffer: never read it
    if (kind < 1 || kind > 7 || events_.closed()) continue;  // kinds we do not know are skipped
    // Copies the bytes out, since the next poll overwrites payload_.
    LeanBytes payload(payload_, payload_ + len);
    switch (kind) {
      case 1:
        events_.add(QuicConnected{});
        break;
      case 2:
        events_.add(QuicWelcome{value, std::move(payload)});
        break;
      case 3:
        events_.add(QuicFrame{std::move(payload)});
        break;
      case 4:
        events_.add(QuicSafetyOpen{});
        break;
      case 5:
        events_.add(QuicSafetyLost{});
        break;
      case 6:
        events_.add(QuicClosed{code});
        break;
      default:
        events_.add(QuicFailed{quicFailKindFromCode(code), value});
        break;
    }
  }
  if (disposed_) return;
  // A view sink takes precedence: while one is set, the broadcast gets nothing from drains.
  if (auto sink = onDatagramView_) {
    pollDatagramInto(*sink);
    return;
  }
  // Without a listener the datagrams are not polled, so they are not taken out of the library only
  // to be dropped.
  if (datagrams_.listenerCount() == 0) return;
  for (size_t i = 0; i < kDatagramsPerDrain && !disposed_; ++i) {
    auto d = pollDatagram();
    if (!d) break;
    datagrams_.emit(*d);
  }
}

void LeanQuicClient::checkLive(const char* operation) const {
  if (disposed_) throw LeanException(LeanStatus::invalidHandle, operation);
}

void LeanQuicClient::setOnDatagramView(std::function<void(std::span<const uint8_t>)> view) {
  checkLive("onDatagramView");
  onDatagramView_ =
      view ? std::make_shared<const std::function<void(std::span<const uint8_t>)>>(std::move(view))
           : nullptr;
  // Datagrams may already be waiting from before the sink was set, and no new notification need
  // come for them.
  if (onDatagramView_) scheduleDrain();
}

// Shared path of sendMain and sendSafety, which differ only in the library function passed as fn.
// The frame is copied to send_ after the size check, so 70000 bytes pass and 70001 throw tooLarge
// before the library is called. A negative result throws with both the mapped status and the raw
// code.
void LeanQuicClient::sendFrame(int32_t (*fn)(uint64_t, const uint8_t*, size_t),
                               std::span<const uint8_t> frame, const char* operation) {
  checkLive(operation);
  if (frame.size() > kMaxFrame) throw LeanException(LeanStatus::tooLarge, operation);
  if (!frame.empty()) std::memcpy(send_, frame.data(), frame.size());
  const int32_t rv = fn(handle_, send_, frame.size());
  if (rv >= 0) return;
  if (rv == -11) scheduleDrain();  // the close event waits in the library
  throw LeanException(leanStatusFromCode(rv), operation, rv);
}

void LeanQuicClient::sendMain(std::span<const uint8_t> frame) {
  sendFrame(b_.quicSendMain, frame, "sendMain");
}

void LeanQuicClient::sendSafety(std::span<const uint8_t> frame) {
  sendFrame(b_.quicSendSafety, frame, "sendSafety");
}

bool LeanQuicClient::sendDatagram(std::span<const uint8_t> bytes) {
  checkLive("sendDatagram");
  if (bytes.size() > kMaxDatagram) throw LeanException(LeanStatus::tooLarge, "sendDatagram");
  if (!bytes.empty()) std::memcpy(send_, bytes.data(), bytes.size());
  const int32_t rv = b_.quicSendDatagram(handle_, send_, bytes.size());
  // -27 is overBudget: the datagram is dropped and reported as false, while other errors throw.
  // For -11, closed, a drain is scheduled first so that the close event is also delivered.
  if (rv == -27) return false;
  if (rv == -11) scheduleDrain();
  leanCheck(rv, "sendDatagram");
  return true;
}

// Skips datagrams whose reported length exceeds the buffer, and gives up after 4096 of them so
// that the call stays bounded.
std::optional<LeanBytes> LeanQuicClient::pollDatagram() {
  checkLive("pollDatagram");
  for (size_t i = 0; i < kDatagramsPerDrain; ++i) {
    if (b_.quicPollDatagram(handle_, dg_, kMaxDatagram, dgLen_) != 0) return std::nullopt;
    if (*dgLen_ <= kMaxDatagram) return LeanBytes(dg_, dg_ + *dgLen_);
  }
  return std::nullopt;
}

size_t LeanQuicClient::pollDatagramInto(const std::function<void(std::span<const uint8_t>)>& sink) {
  checkLive("pollDatagramInto");
  size_t delivered = 0;
  for (size_t i = 0; i < kDatagramsPerDrain && !disposed_; ++i) {
    if (b_.quicPollDatagram(handle_, dg_, kMaxDatagram, dgLen_) != 0) break;
    if (*dgLen_ > kMaxDatagram) continue;
    // The view covers dg_ itself, which the next poll overwrites; a sink that wants to keep the
    // bytes must copy them.
    sink(dgView_.first(*dgLen_));
    ++delivered;
  }
  return delivered;
}

LeanQuicStats LeanQuicClient::stats() {
  checkLive("stats");
  record::put<uint32_t>(stats_, 0, kStatsSize);
  leanCheck(b_.quicGetStats(handle_, stats_), "stats");
  LeanQuicStats s;
  s.state = record::get<uint32_t>(stats_, 4);
  s.maxDatagramSize = record::get<uint32_t>(stats_, 12);
  const uint64_t rtt = record::get<uint64_t>(stats_, 16);
  // A round-trip time of 0 means not known and leaves the optional empty.
  if (rtt) s.rtt = std::chrono::microseconds(rtt);
  s.datagramsReceived = record::get<uint64_t>(stats_, 48);
  return s;
}

bool LeanQuicClient::isClosed() {
  // Answered before stats(), which would throw on a disposed client.
  if (disposed_) return true;
  return stats().state == 3;
}

void LeanQuicClient::close(uint32_t code, std::chrono::milliseconds linger,
                           std::string_view reason) {
  checkLive("close");
  LeanBlock text(reason.size() + 1);
  std::memcpy(text.get(), reason.data(), reason.size());
  // A negative linger counts as 0; without the clamp the unsigned cast would turn it into a very
  // long one.
  const int32_t rv = b_.quicClose(handle_, code, text.get(),
                                  static_cast<uint32_t>(std::max<int64_t>(0, linger.count())));
  leanCheck(rv, "close");
  scheduleDrain();
}

void LeanQuicClient::dispose() {
  if (disposed_) return;
  // Delivers what is still queued, while the handle and the event stream are open.
  drain();
  disposed_ = true;
  onDatagramView_ = nullptr;
  dgView_ = {};
  // The order matters: notifications stop, then the handle is destroyed, then the guard lets go of
  // it so that it is not destroyed twice. Only after that may the scheduler's cell and the buffers
  // be freed, as the library held a pointer to the cell.
  b_.quicSetNotify(handle_, nullptr, nullptr, nullptr);
  b_.quicDestroy(handle_);
  guard_.release();
  freeNative();
  events_.close();
}

void LeanQuicClient::freeNative() noexcept {
  drains_.stop();
  drains_.freeCell();
  for (void* p :
       {static_cast<void*>(payload_), static_cast<void*>(dg_), static_cast<void*>(dgLen_),
        static_cast<void*>(event_), static_cast<void*>(stats_), static_cast<void*>(send_)})
    leanFree(p);
  payload_ = dg_ = event_ = stats_ = send_ = nullptr;
  dgLen_ = nullptr;
}

}  // namespace qv::lean
