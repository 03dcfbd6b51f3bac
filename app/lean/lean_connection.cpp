/*
 * Drives one native connection handle: sends copy their data into native blocks and call the
 * library, while events and media are pulled out by drain(). A library notification, or a method
 * that expects a reaction, schedules a drain through the poster. The drain first empties the event
 * queue, updating the stop policy and relay state and answering signature requests, then hands
 * incoming items to the view callback. Listeners may end the connection in the middle of this, so
 * loops watch alive_ and disposed_. Buffers are allocated once and reused until dispose() or the
 * destructor frees them.
 */
#include "lean/lean_connection.h"

#include <cstring>
#include <stdexcept>

#include "base/thread_safe_poster.h"
#include "lean/lean_alloc.h"
#include "lean/lean_bindings.h"
#include "lean/lean_device_key.h"
#include "lean/lean_exception.h"
#include "lean/lean_library.h"
#include "lean/lean_record.h"

namespace qv::lean {
namespace {

// Native record sizes in bytes. Each is used both to allocate the buffer and as the uint32 header
// at offset 0 that is written before a call, so the two cannot drift apart.
constexpr size_t kEventSize = 88;
constexpr size_t kIncomingSize = 88;
constexpr size_t kInfoSize = 104;
constexpr size_t kStatsSize = 184;
constexpr size_t kTactileSize = 64;

}  // namespace

// Creates the handle first and the working buffers after it, and turns notifications on last.
LeanConnection::LeanConnection(std::shared_ptr<const LeanLibrary> library,
                               const LeanConnectionConfig& config, base::ThreadSafePoster& poster)
    : library_(std::move(library)),
      b_(library_->bindings()),
      deviceKey_(config.session.deviceKey),
      drains_(poster, [this] { drain(); }) {
  // Collects the native blocks the config record needs. They must outlive connNew, and are freed
  // on both the normal and the throwing path.
  std::vector<void*> keep;
  int32_t rv = 0;
  try {
    uint8_t* record = buildConnectionRecord(config, *library_, keep);
    auto* out = static_cast<uint64_t*>(leanCalloc(8));
    keep.push_back(out);
    rv = b_.connNew(record, out);
    handle_ = *out;
  } catch (...) {
    for (void* p : keep) leanFree(p);
    throw;
  }
  for (void* p : keep) leanFree(p);
  // Checked only after the temporary blocks are freed, because a throw here would skip that. The
  // guard takes the handle only once creation has succeeded.
  leanCheck(rv, "connectionNew");
  guard_ = LeanHandleGuard(library_, handle_);

  payload_ = static_cast<uint8_t*>(leanCalloc(payloadCapacity_));
  media_ = static_cast<uint8_t*>(leanCalloc(kMaxMedia));
  incoming_ = static_cast<uint8_t*>(leanCalloc(kIncomingSize));
  event_ = static_cast<uint8_t*>(leanCalloc(kEventSize));
  info_ = static_cast<uint8_t*>(leanCalloc(kInfoSize));
  decision_ = static_cast<uint8_t*>(leanCalloc(12));
  tactile_ = static_cast<uint8_t*>(leanCalloc(kTactileSize));
  commands_ = static_cast<uint8_t*>(leanCalloc(8 * kMaxCommands));
  stats_ = static_cast<uint8_t*>(leanCalloc(kStatsSize));
  outSize_ = static_cast<size_t*>(leanCalloc(sizeof(size_t)));
  send_ = static_cast<uint8_t*>(leanCalloc(kMaxMedia));
  view_ = std::make_unique<LeanIncomingView>(incoming_, media_, policy_);
  // By now the buffers a drain writes into exist. The drain scheduled next picks up anything
  // queued before the callback was set.
  b_.connSetNotify(handle_, &LeanDrainScheduler::notified, drains_.userPointer());
  scheduleDrain();
}

LeanConnection::~LeanConnection() {
  if (!disposed_) {
    // The guard's finaliser destroys the handle and so ends its
    // notifications; only then may the cell go.
    guard_ = LeanHandleGuard();
    freeNative();
  }
}

// Runs the event loop until the library has no more events, then polls media if a view callback is
// set.
void LeanConnection::drain() {
  if (disposed_) return;
  // A listener may destroy this connection from inside its event.
  const std::weak_ptr<bool> alive = alive_;
  // alive is tested first: once the object is destroyed, reading disposed_ would touch freed
  // memory.
  const auto gone = [&] { return alive.expired() || disposed_; };
  while (!gone()) {
    record::put<uint32_t>(event_, 0, kEventSize);
    const int32_t rv = b_.connPollEvent(handle_, event_, payload_, payloadCapacity_);
    // The payload did not fit. The buffer is replaced by one of the reported size plus 64 bytes
    // and the poll is repeated: a 5000-byte payload leads to a 5064-byte buffer.
    if (rv == -3) {
      const size_t needed = record::get<uint32_t>(event_, 28) + size_t(64);
      if (needed > kMaxPayload) break;  // never grows without bound
      leanFree(payload_);
      // If the allocation below throws, the old pointer must not remain, or freeNative() would
      // free it a second time.
      payload_ = nullptr;
      payloadCapacity_ = needed;
      payload_ = static_cast<uint8_t*>(leanCalloc(payloadCapacity_));
      continue;
    }
    if (rv != 0) break;
    auto event = decodeEvent(std::span<const uint8_t>(event_, kEventSize),
                             std::span<const uint8_t>(payload_, payloadCapacity_));
    // A record that does not decode is skipped, and the loop goes on to the next event.
    if (!event) continue;
    std::optional<std::vector<uint8_t>> challenge;
    if (const auto* req = std::get_if<LeanSignatureRequested>(&*event)) {
      // Copied out because the event itself is moved to the listeners before the signing starts.
      challenge = req->bytes;
    } else if (std::holds_alternative<LeanPeerStop>(*event)) {
      // The policy and the relay state change before the event is passed on, so a listener that
      // reads them sees the new state.
      policy_.latch();
    } else if (std::holds_alternative<LeanRelayBound>(*event)) {
      relayState_ = LeanRelayState::bound;
    } else if (std::holds_alternative<LeanRelayRejected>(*event)) {
      relayState_ = LeanRelayState::rejected;
    } else if (std::holds_alternative<LeanRelayLost>(*event)) {
      relayState_ = LeanRelayState::lost;
    } else if (std::holds_alternative<LeanRelayExpired>(*event)) {
      relayState_ = LeanRelayState::expired;
    } else if (const auto* sig = std::get_if<LeanLocalSignal>(&*event)) {
      localSignals_.emit(sig->text);
    }
    // The signal listeners may have ended the connection, so events_ must not be touched before
    // this check.
    if (gone()) return;
    if (!events_.closed()) events_.add(std::move(*event));
    if (challenge && !gone()) onSignatureRequested(*challenge);
  }
  if (gone() || !onIncomingView_) return;
  const auto view = onIncomingView_;  // outlives a listener that ends us
  pollIncomingInto(view);
}

// Answers a handshake challenge with the device key. The result may arrive later through the
// callback, and each refusal is reported to the library so that it does not wait for a signature.
void LeanConnection::onSignatureRequested(const std::vector<uint8_t>& challenge) {
  auto fail = [this] {
    if (disposed_) return;
    b_.connSignatureFailed(handle_);
    scheduleDrain();
  };
  // Only a 32-byte challenge is signed, and only under our label.
  if (challenge.size() != 32 || !deviceKey_) {
    fail();
    return;
  }
  std::array<uint8_t, 32> c;
  std::memcpy(c.data(), challenge.data(), 32);
  std::weak_ptr<bool> alive = alive_;
  try {
    deviceKey_->sign(leanChallengeMessage(c), [this, alive, fail](std::vector<uint8_t> signature,
                                                                  std::exception_ptr error) {
      // The connection may be gone by the time the key answers, so the weak pointer is tested
      // before any member is used.
      if (!alive.lock() || disposed_) return;
      // Only a 64-byte signature is passed on; any other length counts as a failed signing.
      if (error || signature.size() != 64) {
        fail();
        return;
      }
      LeanBlock block(64);
      std::memcpy(block.get(), signature.data(), 64);
      if (b_.connProvideSignature(handle_, block.get(), 64) == 0 && !events_.closed())
        events_.add(LeanSignatureProvided{});
      scheduleDrain();
    });
  } catch (...) {
    fail();  // a synchronous failure is a failed signing
  }
}

// Called at the start of public operations, because after dispose() the handle and buffers no
// longer exist.
void LeanConnection::checkLive(const char* operation) const {
  if (disposed_) throw LeanException(LeanStatus::invalidHandle, operation);
}

// Takes the status of a library call already made. The drain is scheduled before leanCheck, since
// a throw there would skip it.
int32_t LeanConnection::call(int32_t result, const char* operation) {
  // The event the library queued with a close or a block comes next.
  if (result == -11 || result == -12) scheduleDrain();
  return leanCheck(result, operation);
}

void LeanConnection::setOnIncomingView(std::function<void(const LeanIncomingView&)> view) {
  onIncomingView_ = std::move(view);
  // Items may already be waiting, and without a drain they would stay until the next notification.
  if (onIncomingView_) scheduleDrain();
}

// Hands over at most kItemsPerDrain items and returns how many there were. The same view and
// buffers serve each item, so the callback must not keep the reference or pointers into it after
// it returns.
size_t LeanConnection::pollIncomingInto(
    const std::function<void(const LeanIncomingView&)>& callback) {
  checkLive("pollIncomingInto");
  size_t handed = 0;
  const std::weak_ptr<bool> alive = alive_;
  // The callback may end the connection, so both signs of that are tested before each further
  // poll.
  for (size_t i = 0; i < kItemsPerDrain && !alive.expired() && !disposed_; ++i) {
    record::put<uint32_t>(incoming_, 0, kIncomingSize);
    if (b_.connPollIncoming(handle_, incoming_, media_, kMaxMedia) != 0) break;
    view_->setGated(view_->isRemoteControl());
    callback(*view_);
    ++handed;
  }
  return handed;
}

size_t LeanConnection::sendAudio(uint64_t tick, std::span<const uint8_t> frame, AudioFlags flags) {
  checkLive("sendAudio");
  // send_ holds exactly kMaxMedia bytes, so this check also bounds the copy below.
  if (frame.size() > kMaxMedia) throw LeanException(LeanStatus::tooLarge, "sendAudio");
  if (!frame.empty()) std::memcpy(send_, frame.data(), frame.size());
  call(b_.connSendAudio(handle_, tick, flags.bits(), nullptr, 0, send_, frame.size(), outSize_),
       "sendAudio");
  return *outSize_;
}

size_t LeanConnection::sendAudioRange(uint64_t tick, std::span<const uint8_t> buffer, size_t offset,
                                      size_t length, int frameMs, bool marked) {
  checkLive("sendAudio");
  // Written as a subtraction because offset + length could wrap: with 100 bytes, offset 10 and the
  // largest size_t as length, the sum would be 9 and pass, while the comparison with 90 rejects
  // it.
  if (offset > buffer.size() || length > buffer.size() - offset)
    throw std::out_of_range("offset + length");
  return sendAudio(tick, buffer.subspan(offset, length), AudioFlags{marked, frameMs});
}

// Returns whether the library reports the message as sent. False is not an error; a failed call
// goes through leanCheck instead.
bool LeanConnection::sendLossyJson(std::span<const uint8_t> bytes) {
  checkLive("sendLossyJson");
  if (bytes.size() > kMaxLossy) throw LeanException(LeanStatus::tooLarge, "sendLossyJson");
  // An empty message still gets a valid pointer, as the allocator rounds zero bytes up to one.
  LeanBlock block(bytes.size());
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  LeanBlock sent(1);
  call(b_.connSendLossyJson(handle_, block.get(), bytes.size(), sent.get()), "sendLossyJson");
  return sent.get()[0] != 0;
}

void LeanConnection::sendControlJson(std::span<const uint8_t> bytes) {
  checkLive("sendControlJson");
  LeanBlock block(bytes.size());
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  call(b_.connSendControlJson(handle_, block.get(), bytes.size()), "sendControlJson");
}

// Fills the shared tactile record with either a ball state or a list of control commands. The
// value at offset 4 tells the two apart: 1 for a ball, 3 for commands.
size_t LeanConnection::sendTactile(const TactileMessage& message) {
  checkLive("sendTactile");
  // The record is reused, so fields of an earlier message of the other form must not remain.
  std::memset(tactile_, 0, kTactileSize);
  record::put<uint32_t>(tactile_, 0, kTactileSize);
  if (const auto* ball = std::get_if<TactileBall>(&message)) {
    record::put<uint32_t>(tactile_, 4, 1);
    record::put<float>(tactile_, 8, ball->pos);
    record::put<float>(tactile_, 12, ball->amp);
    record::put<float>(tactile_, 16, ball->speed);
    record::put<float>(tactile_, 20, ball->freq.value_or(0.0f));
    tactile_[24] = ball->active ? 1 : 0;
    // Marks whether a frequency was given, since the value at offset 20 is 0 in both the absent
    // and the zero case.
    tactile_[25] = ball->freq ? 1 : 0;
  } else {
    const auto& ctrl = std::get<TactileCtrlBin>(message);
    if (ctrl.commands.size() > kMaxCommands)
      throw LeanException(LeanStatus::tooLarge, "sendTactile");
    record::put<uint32_t>(tactile_, 4, 3);
    tactile_[27] = static_cast<uint8_t>(ctrl.mode);
    for (size_t i = 0; i < ctrl.commands.size(); ++i) {
      const CtrlCommand& c = ctrl.commands[i];
      // All eight bytes of an entry are written, so the array needs no clearing. Device 2, feature
      // 1, rotate, clockwise, value 300 for 500 ms becomes 02 01 01 03 2C 01 F4 01.
      uint8_t* e = commands_ + 8 * i;
      e[0] = c.device;
      e[1] = c.feature;
      e[2] = static_cast<uint8_t>(c.kind);
      e[3] = static_cast<uint8_t>((c.clockwise ? 1 : 0) | (c.durationMs ? 2 : 0));
      record::put<uint16_t>(e, 4, c.value);
      record::put<uint16_t>(e, 6, c.durationMs.value_or(0));
    }
    // The record holds only a pointer to the entries, so commands_ must stay allocated during the
    // call.
    record::putPointer(tactile_, 48, commands_);
    record::put<uint64_t>(tactile_, 56, ctrl.commands.size());
  }
  call(b_.connSendTactile(handle_, tactile_, outSize_), "sendTactile");
  return *outSize_;
}

void LeanConnection::emergencyStop() {
  checkLive("emergencyStop");
  // Latched before the library is called, so the local stop holds even when that call fails.
  policy_.latch();
  call(b_.connEmergencyStop(handle_), "emergencyStop");
}

void LeanConnection::block() {
  checkLive("block");
  call(b_.connBlock(handle_), "block");
  scheduleDrain();
}

void LeanConnection::beginRecording(uint32_t id, uint8_t flag) {
  checkLive("beginRecording");
  call(b_.connBeginRecording(handle_, id, flag), "beginRecording");
}

void LeanConnection::endRecording(uint32_t id) {
  checkLive("endRecording");
  call(b_.connEndRecording(handle_, id), "endRecording");
}

void LeanConnection::setEncoderFec(uint32_t value) {
  checkLive("setEncoderFec");
  call(b_.connSetEncFec(handle_, value), "setEncoderFec");
}

void LeanConnection::setLink(LeanLinkClass linkClass, bool constrained, bool expensive) {
  checkLive("setLink");
  // The library takes expensive before constrained, the reverse of this method's parameters.
  call(b_.connSetLink(handle_, static_cast<uint32_t>(linkClass), expensive, constrained),
       "setLink");
}

void LeanConnection::restartIce() {
  checkLive("restartIce");
  call(b_.connRestart(handle_), "restartIce");
  scheduleDrain();
}

void LeanConnection::onResume(std::chrono::microseconds duration) {
  checkLive("onResume");
  call(b_.connOnResume(handle_, static_cast<uint64_t>(duration.count())), "onResume");
  scheduleDrain();
}

// Reads the local signal text, retrying once with a larger buffer, and checks that it is
// well-formed before returning it.
std::string LeanConnection::localSignal() {
  checkLive("localSignal");
  size_t capacity = 8192;
  for (int attempt = 0; attempt < 2; ++attempt) {
    LeanBlock block(capacity);
    const int32_t rv = b_.connLocalSignal(handle_, block.get(), capacity, outSize_);
    // The second try uses the reported size plus 16: a 10000-byte signal gets 10016 bytes. A size
    // beyond kMaxPayload is not retried and goes to the status check. If the second try is also
    // too small, the loop ends and the last line throws.
    if (rv == -3 && *outSize_ + 16 <= kMaxPayload) {
      capacity = *outSize_ + 16;
      continue;
    }
    call(rv, "localSignal");
    if (*outSize_ > capacity) throw LeanException(LeanStatus::bufferTooSmall, "localSignal");
    std::string text(reinterpret_cast<const char*>(block.get()), *outSize_);
    // Invalid UTF-8 is an error here: it is ours to read back as JSON.
    for (size_t i = 0; i < text.size();) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // The lead byte gives the sequence length. For E2 82 AC, E2 & F0 is E0, so n is 3 and two
      // continuation bytes of the form 10xxxxxx must follow. A stray continuation byte gives 0 and
      // is rejected.
      const size_t n = c < 0x80             ? 1
                       : (c & 0xE0) == 0xC0 ? 2
                       : (c & 0xF0) == 0xE0 ? 3
                       : (c & 0xF8) == 0xF0 ? 4
                                            : 0;
      if (n == 0 || i + n > text.size()) throw LeanException(LeanStatus::wire, "localSignal");
      for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
          throw LeanException(LeanStatus::wire, "localSignal");
      i += n;
    }
    return text;
  }
  throw LeanException(LeanStatus::bufferTooSmall, "localSignal");
}

void LeanConnection::addRemoteSignal(std::string_view text) {
  checkLive("addRemoteSignal");
  LeanBlock block(text.size());
  if (!text.empty()) std::memcpy(block.get(), text.data(), text.size());
  call(b_.connRemoteSignal(handle_, block.get(), text.size()), "addRemoteSignal");
  scheduleDrain();
}

// Resets the relay expiry to 0 and then installs the grant; the second call is made only if the
// first did not fail.
void LeanConnection::setRelayGrant(const LeanRelayAllocation& allocation) {
  checkLive("setRelayGrant");
  char* address = leanCString(allocation.address);
  LeanBlock tokens(32);
  std::memcpy(tokens.get(), allocation.legTokens.data(), 32);
  int32_t rv = b_.connSetRelayExpiry(handle_, 0);
  if (rv >= 0)
    rv = b_.connSetRelayGrant(handle_, nullptr, reinterpret_cast<const uint8_t*>(address),
                              allocation.allocationId, tokens.get());
  // Freed before the status is checked, because a throw would leak the block.
  leanFree(address);
  call(rv, "setRelayGrant");
  // Set only after success. The relay events seen by drain() later move it to bound, rejected,
  // lost or expired.
  relayState_ = LeanRelayState::binding;
  scheduleDrain();
}

void LeanConnection::moveRelay(std::optional<std::string> address) {
  checkLive("moveRelay");
  // No address becomes a null pointer, which leanFree accepts as well.
  char* text = address ? leanCString(*address) : nullptr;
  const int32_t rv = b_.connMoveRelay(handle_, reinterpret_cast<const uint8_t*>(text));
  leanFree(text);
  call(rv, "moveRelay");
  relayState_ = LeanRelayState::binding;
  scheduleDrain();
}

void LeanConnection::attachStream(const std::string& streamRelay,
                                  const std::string& localStreamAddress,
                                  const std::string& udpRelay, const std::string& serverHost) {
  checkLive("attachStream");
  // streamSupported() lets a caller find out beforehand and avoid this exception.
  if (!b_.connAttachStream) throw LeanException(LeanStatus::invalidArgument, "attachStream");
  // The library expects the UDP relay second and the local address third, unlike this method's
  // parameters.
  char* texts[4] = {leanCString(streamRelay), leanCString(udpRelay),
                    leanCString(localStreamAddress), leanCString(serverHost)};
  const int32_t rv = b_.connAttachStream(handle_, reinterpret_cast<const uint8_t*>(texts[0]),
                                         reinterpret_cast<const uint8_t*>(texts[1]),
                                         reinterpret_cast<const uint8_t*>(texts[2]),
                                         reinterpret_cast<const uint8_t*>(texts[3]), nullptr);
  for (char* t : texts) leanFree(t);
  call(rv, "attachStream");
  scheduleDrain();
}

bool LeanConnection::streamSupported() const noexcept {
  return b_.connAttachStream != nullptr;
}

void LeanConnection::networkChanged(std::optional<std::string> newLocalAddress) {
  checkLive("networkChanged");
  // A library without this function makes the call fail, whereas dropInterface() quietly does
  // nothing in that case.
  if (!b_.connNetworkChanged)
    throw LeanException(LeanStatus::invalidArgument, "networkChanged", -2);
  char* text = newLocalAddress ? leanCString(*newLocalAddress) : nullptr;
  const int32_t rv = b_.connNetworkChanged(handle_, reinterpret_cast<const uint8_t*>(text));
  leanFree(text);
  call(rv, "networkChanged");
  scheduleDrain();
}

void LeanConnection::dropInterface(const std::string& address) {
  checkLive("dropInterface");
  if (!b_.connDropInterface) return;
  char* text = leanCString(address);
  const int32_t rv = b_.connDropInterface(handle_, reinterpret_cast<const uint8_t*>(text));
  leanFree(text);
  call(rv, "dropInterface");
  scheduleDrain();
}

LeanSessionInfo LeanConnection::info() {
  checkLive("info");
  record::put<uint32_t>(info_, 0, kInfoSize);
  const int32_t rv = b_.connInfo(handle_, info_);
  if (rv == -10) return LeanSessionInfo{false};  // before the handshake: not muted
  call(rv, "info");
  // Bit 8 of the flags at offset 4 is the muted state: flags of 12 give true, flags of 4 give
  // false.
  return LeanSessionInfo{(record::get<uint32_t>(info_, 4) & 8) != 0};
}

LeanConnectionStats LeanConnection::stats() {
  checkLive("stats");
  record::put<uint32_t>(stats_, 0, kStatsSize);
  call(b_.connGetStats(handle_, stats_), "stats");
  LeanConnectionStats s;
  s.relayed = record::get<uint32_t>(stats_, 4) & 1;
  // A round-trip time of 0 means there is no measurement, so the field keeps its default.
  if (const uint64_t r = record::get<uint64_t>(stats_, 8)) s.rtt = std::chrono::microseconds(r);
  if (const uint64_t r = record::get<uint64_t>(stats_, 16))
    s.rttPreferred = std::chrono::microseconds(r);
  s.sentCount = record::get<uint64_t>(stats_, 40);
  s.receivedCount = record::get<uint64_t>(stats_, 48);
  s.framesReceived = record::get<uint64_t>(stats_, 88);
  s.framesLost = record::get<uint64_t>(stats_, 96);
  s.lossPpm = record::get<uint32_t>(stats_, 104);
  return s;
}

EncoderDecision LeanConnection::decision() {
  checkLive("decision");
  call(b_.connDecision(handle_, decision_), "decision");
  return decisionOf(std::span<const uint8_t>(decision_, 12));
}

// Ends the connection in a fixed order: deliver what is queued, stop notifications, destroy the
// handle, free the buffers, close the event stream. A second call does nothing.
void LeanConnection::dispose() {
  if (disposed_) return;
  // Has to come before disposed_ is set, because drain() returns at once afterwards.
  drain();
  disposed_ = true;
  drains_.stop();
  // The callback is cleared while the handle still exists, and before freeNative() frees the cell
  // it was given.
  b_.connSetNotify(handle_, nullptr, nullptr);
  b_.connDestroy(handle_);
  guard_.release();
  onIncomingView_ = nullptr;
  freeNative();
  events_.close();
}

// Shared by dispose() and the destructor, and run only when the library can no longer notify.
void LeanConnection::freeNative() noexcept {
  drains_.stop();
  drains_.freeCell();
  // The view was built over incoming_ and media_, so it goes before they are freed.
  view_.reset();
  for (void* p :
       {static_cast<void*>(payload_), static_cast<void*>(media_), static_cast<void*>(incoming_),
        static_cast<void*>(event_), static_cast<void*>(info_), static_cast<void*>(decision_),
        static_cast<void*>(tactile_), static_cast<void*>(commands_), static_cast<void*>(stats_),
        static_cast<void*>(outSize_), static_cast<void*>(send_)})
    leanFree(p);
  payload_ = media_ = incoming_ = event_ = info_ = decision_ = tactile_ = commands_ = stats_ =
      send_ = nullptr;
  outSize_ = nullptr;
  // Expires the weak pointers held by running loops and pending signatures, which then stop
  // without touching the freed buffers.
  alive_.reset();
}

}  // namespace qv::lean
