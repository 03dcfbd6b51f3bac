// Exports of the caller-driven sessions (lean_session_*): a peer session
// whose datagrams and timers the caller moves.
#include <cstring>
#include <mutex>
#include <optional>

#include "corvel/corvel_ffi.h"
#include "guards.h"
#include "peer_session.h"
#include "runtime.h"

using corvel::guarded;
using corvel::Object;
using corvel::Runtime;

namespace corvel {
namespace {

// The runtime's entry for one session. The mutex covers the session and both parked slots, because
// a poll may have to move an item out of the session and into a slot as one step. Exports that use
// these members reach them through withSession, which takes the lock.
class SessionObject final : public Object {
 public:
  SessionObject(peer::SessionConfig config, uint64_t now)
      : Object(Kind::session), session(std::move(config), now) {}
  std::mutex mutex;
  peer::Session session;
  std::optional<peer::Bytes> nextOut;    // a datagram the caller's buffer was too small for
  std::optional<peer::Event> nextEvent;  // the same for an event
};

// Gives null for a handle that does not name a live session. The shared_ptr holds the object for
// the length of a call, so a destroy from another thread cannot free it in the middle.
std::shared_ptr<SessionObject> sessionOf(uint64_t h) {
  return Runtime::get().findAs<SessionObject>(h, Object::Kind::session);
}

// Common path of the session exports: look up the handle, lock that session, run fn and return its
// code. The lock is per session, so calls on one handle run one at a time while other sessions go
// on unhindered. An unknown handle returns before fn runs, so argument checks inside fn come
// second to the handle check.
template <class F>
int32_t withSession(uint64_t h, F&& fn) {
  return guarded([&]() -> int32_t {
    auto s = sessionOf(h);
    if (!s) return CORVEL_INVALID_HANDLE;
    std::lock_guard lock(s->mutex);
    return fn(*s);
  });
}

}  // namespace

// Reads a session record; CORVEL_OK fills out.
int32_t readSessionConfig(const LeanSessionConfigNative* c, peer::SessionConfig& out) {
  // Checks run from the record inward: the pointer, then its size, and only then the fields, since
  // a caller built with another layout would have them at other offsets. On an error out may be
  // partly filled and must be dropped.
  if (!c) return CORVEL_NULL_ARGUMENT;
  if (c->size != sizeof(LeanSessionConfigNative)) return CORVEL_INVALID_ARGUMENT;
  if (c->role > 1) return CORVEL_INVALID_ARGUMENT;
  // Role 0 is the initiator and role 1 the responder; larger values were refused above.
  out.initiator = c->role == 0;
  std::memcpy(out.sessionId.data(), c->session_id, 16);
  std::memcpy(out.psk.data(), c->psk, 32);
  std::memcpy(out.localKey.data(), c->device_key, 32);
  bool lean1 = false;
  // The count is capped before the loop trusts it, and a null list is accepted only with a count
  // of 0. That case still fails below, because "lean1" must be among the names.
  if (c->protocol_count > 16 || (c->protocol_count && !c->protocols))
    return CORVEL_INVALID_ARGUMENT;
  // Null entries are skipped, and once "lean1" is found the short circuit stops further string
  // compares.
  for (uint64_t i = 0; i < c->protocol_count; ++i)
    lean1 = lean1 || (c->protocols[i] && std::strcmp(c->protocols[i], "lean1") == 0);
  if (!lean1) return CORVEL_INVALID_ARGUMENT;
  if (c->expected_key_count > 256 || (c->expected_key_count && !c->expected_keys))
    return CORVEL_INVALID_ARGUMENT;
  // The keys lie back to back with no separators, so key i starts at byte 32 * i: the third key, i
  // = 2, is read from bytes 64 to 95. Order and duplicates are kept, and a count of 0 leaves the
  // list as it was.
  for (uint64_t i = 0; i < c->expected_key_count; ++i) {
    peer::Key32 k;
    std::memcpy(k.data(), c->expected_keys + 32 * i, 32);
    out.expectedKeys.push_back(k);
  }
  if (c->link_class > 3) return CORVEL_INVALID_ARGUMENT;
  out.linkClass = c->link_class;
  // Both guards are required. A handle that does not resolve to a kill switch, or below to a deny
  // list, stops the session from being created at all.
  auto kill = Runtime::get().findAs<KillSwitch>(c->kill_switch, Object::Kind::killSwitch);
  if (!kill) return CORVEL_INVALID_HANDLE;
  // Held for the session's life: a switch engaged stays engaged for it.
  out.killEngaged = [kill] { return kill->engaged.load(std::memory_order_acquire); };
  auto deny = Runtime::get().findAs<DenyList>(c->deny_list, Object::Kind::denyList);
  if (!deny) return CORVEL_INVALID_HANDLE;
  std::weak_ptr<DenyList> weak = deny;
  // Asks the list itself at each call instead of copying its entries, so keys added or removed
  // after the session was made count too. Locking the weak pointer holds the list for the length
  // of one lookup.
  out.denied = [weak](const peer::Key32& key) {
    auto d = weak.lock();
    return d && d->contains(key.data());
  };
  return CORVEL_OK;
}

}  // namespace corvel

using corvel::SessionObject;
using corvel::withSession;

extern "C" {

// The caller supplies the time, here and in the other calls that take now. Nothing is registered
// and *out stays unwritten unless the whole config was accepted.
CORVEL_API int32_t lean_session_new(const LeanSessionConfigNative* config, uint64_t now,
                                    uint64_t* out) {
  return guarded([&]() -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    corvel::peer::SessionConfig parsed;
    const int32_t rv = corvel::readSessionConfig(config, parsed);
    if (rv != CORVEL_OK) return rv;
    *out = Runtime::get().add(std::make_shared<SessionObject>(std::move(parsed), now));
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_destroy(uint64_t h) {
  return guarded([&]() -> int32_t {
    // Confirms that the handle is a session, as Runtime::destroy is shared by all kinds of object.
    // The session's mutex is not taken; a call still running keeps its own reference.
    if (!corvel::sessionOf(h)) return CORVEL_INVALID_HANDLE;
    Runtime::get().destroy(h);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_close(uint64_t h, uint8_t code) {
  return withSession(h, [&](SessionObject& s) { return s.session.close(code); });
}

CORVEL_API int32_t lean_session_handle_datagram(uint64_t h, uint64_t now, const uint8_t* d,
                                                size_t len, uint8_t* media, size_t cap,
                                                LeanIncomingNative* item) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!d || !item) return CORVEL_NULL_ARGUMENT;
    // The caller sets item->size beforehand. It is checked before the datagram reaches the
    // session, so a mismatched record does not use the datagram up.
    if (item->size != sizeof(LeanIncomingNative)) return CORVEL_INVALID_ARGUMENT;
    auto in = s.session.handleDatagram(now, std::span<const uint8_t>(d, len));
    // No item is a normal outcome: CORVEL_EMPTY says that the datagram gave the caller nothing to
    // read, and item is left untouched.
    if (!in) return CORVEL_EMPTY;
    return corvel::peer::writeIncoming(*in, item, media, cap);
  });
}

// Hands out one datagram per call until CORVEL_EMPTY. The needed size is reported on both success
// and CORVEL_BUFFER_TOO_SMALL, so a null buf serves as a size query.
CORVEL_API int32_t lean_session_poll_transmit(uint64_t h, uint64_t, uint8_t* buf, size_t cap,
                                              size_t* outLen) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!outLen) return CORVEL_NULL_ARGUMENT;
    // A parked datagram goes first, and the session is asked for another only when the slot is
    // free; this keeps the order and loses nothing. With a 900-byte datagram and cap 500 the call
    // sets *outLen to 900 and parks it, and a retry with cap 900 gets the same bytes.
    if (!s.nextOut) s.nextOut = s.session.pollTransmit();
    if (!s.nextOut) return CORVEL_EMPTY;
    *outLen = s.nextOut->size();
    if (s.nextOut->size() > cap || !buf) return CORVEL_BUFFER_TOO_SMALL;
    std::memcpy(buf, s.nextOut->data(), s.nextOut->size());
    // Freed only after the copy, which lets the next call fetch a new datagram.
    s.nextOut.reset();
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_poll_timeout(uint64_t h, uint64_t* outUs) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!outUs) return CORVEL_NULL_ARGUMENT;
    const auto at = s.session.pollTimeout();
    // CORVEL_EMPTY means that no timer is pending, and outUs is left as it was.
    if (!at) return CORVEL_EMPTY;
    *outUs = *at;
    return CORVEL_OK;
  });
}

// Passes the caller's time on to the session's timers. The deadline to call it by comes from
// lean_session_poll_timeout.
CORVEL_API int32_t lean_session_handle_timeout(uint64_t h, uint64_t now) {
  return withSession(h, [&](SessionObject& s) {
    s.session.handleTimeout(now);
    return CORVEL_OK;
  });
}

// Same work as a timeout under a second name. It delegates without taking the lock itself, so the
// mutex is locked once, inside the call.
CORVEL_API int32_t lean_session_watchdog_tick(uint64_t h, uint64_t now) {
  return lean_session_handle_timeout(h, now);
}

CORVEL_API int32_t lean_session_send_audio(uint64_t h, uint64_t tick, uint8_t flags, const uint8_t*,
                                           size_t, const uint8_t* frame, size_t len, uint8_t* out,
                                           size_t cap, size_t* outLen) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    // A null frame is accepted when len is 0 and becomes an empty span; out and outLen are
    // required. The unnamed pointer and size before frame are ignored.
    if ((!frame && len) || !out || !outLen) return CORVEL_NULL_ARGUMENT;
    // The buffer must fit the largest datagram, whatever the size of this frame. Checking before
    // sendAudio means a refusal leaves the session unchanged, and *outLen tells the caller what to
    // allocate.
    if (cap < corvel::peer::kMaxDatagram) {
      *outLen = corvel::peer::kMaxDatagram;
      return CORVEL_BUFFER_TOO_SMALL;
    }
    return s.session.sendAudio(tick, flags, std::span<const uint8_t>(frame, len),
                               std::span<uint8_t>(out, cap), *outLen);
  });
}

CORVEL_API int32_t lean_session_send_control_json(uint64_t h, const uint8_t* b, size_t len) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    // Null is fine for an empty message but not together with a length, which would make the span
    // point at nothing.
    if (!b && len) return CORVEL_NULL_ARGUMENT;
    return s.session.sendControl(std::span<const uint8_t>(b, len));
  });
}

CORVEL_API int32_t lean_session_send_lossy_json(uint64_t h, const uint8_t* b, size_t len,
                                                uint8_t* outSent) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!b && len) return CORVEL_NULL_ARGUMENT;
    bool sent = false;
    const int32_t rv = s.session.sendLossy(std::span<const uint8_t>(b, len), sent);
    // outSent is optional, and it is written even when rv is an error. Its starting value is 0, so
    // it reads 1 only if the session reported the message as sent.
    if (outSent) *outSent = sent ? 1 : 0;
    return rv;
  });
}

CORVEL_API int32_t lean_session_poll_event(uint64_t h, LeanEventNative* ev, uint8_t* payload,
                                           size_t cap) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!ev) return CORVEL_NULL_ARGUMENT;
    if (ev->size != sizeof(LeanEventNative)) return CORVEL_INVALID_ARGUMENT;
    // Works like the slot in lean_session_poll_transmit: an event that could not be delivered is
    // offered again before the session is asked for a newer one.
    if (!s.nextEvent) s.nextEvent = s.session.pollEvent();
    if (!s.nextEvent) return CORVEL_EMPTY;
    const int32_t rv = corvel::peer::writeEvent(*s.nextEvent, ev, payload, cap);
    if (rv != CORVEL_OK) return rv;  // the event waits for a larger buffer
    s.nextEvent.reset();
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_provide_signature(uint64_t h, uint64_t now, const uint8_t* sig,
                                                  size_t len) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    // Unlike the send calls, a null pointer is refused here even with len 0.
    if (!sig) return CORVEL_NULL_ARGUMENT;
    return s.session.provideSignature(now, std::span<const uint8_t>(sig, len));
  });
}

CORVEL_API int32_t lean_session_signature_failed(uint64_t h) {
  return withSession(h, [&](SessionObject& s) { return s.session.signatureFailed(); });
}

CORVEL_API int32_t lean_session_emergency_stop(uint64_t h, uint64_t) {
  return withSession(h, [&](SessionObject& s) { return s.session.emergencyStop(); });
}

CORVEL_API int32_t lean_session_block(uint64_t h) {
  return withSession(h, [&](SessionObject& s) { return s.session.block(); });
}

CORVEL_API int32_t lean_session_stats(uint64_t h, LeanStatsNative* out) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    if (out->size != sizeof(LeanStatsNative)) return CORVEL_INVALID_ARGUMENT;
    const auto& st = s.session.stats();
    // Clears the record from byte 4 on, which leaves the first four bytes as the caller set them.
    // Fields not assigned below, and any padding, therefore read as 0 and not as leftovers from
    // the caller's memory.
    std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
    out->rtt_us = st.rttUs;
    out->bytes_sent = st.bytesSent;
    out->bytes_received = st.bytesReceived;
    out->datagrams_sent = st.datagramsSent;
    out->datagrams_received = st.datagramsReceived;
    out->frames_sent = st.framesSent;
    out->frames_received = st.framesReceived;
    out->frames_lost = st.framesLost;
    out->reliable_sent = st.reliableSent;
    out->reliable_received = st.reliableReceived;
    out->retransmissions = st.retransmissions;
    out->replays_dropped = st.replaysDropped;
    out->auth_failures = st.authFailures;
    out->rekeys = st.rekeys;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_info(uint64_t h, LeanInfoNative* out) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    if (out->size != sizeof(LeanInfoNative)) return CORVEL_INVALID_ARGUMENT;
    // Must come before the peer key is read below, as peerKey() is dereferenced without a check of
    // its own. Before that phase the caller gets CORVEL_NOT_ESTABLISHED and an unchanged record.
    if (s.session.phase() != corvel::peer::Session::Phase::established)
      return CORVEL_NOT_ESTABLISHED;
    std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
    // Bit 64 is set in every reply and bit 8 follows the tactile mute, so flags is 72 when muted
    // and 64 otherwise.
    out->flags = (s.session.tactileMuted() ? 8u : 0u) | 64u;
    std::memcpy(out->peer_key, s.session.peerKey()->data(), 32);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_decision(uint64_t h, LeanDecisionNative* out) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    *out = s.session.decision();
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_tactile_mute(uint64_t h, uint8_t muted) {
  return withSession(h, [&](SessionObject& s) {
    s.session.setTactileMuted(muted != 0);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_set_link(uint64_t h, uint64_t, uint32_t linkClass,
                                         uint8_t expensive, uint8_t constrained) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    // Same range, 0 to 3, as link_class in the session config.
    if (linkClass > 3) return CORVEL_INVALID_ARGUMENT;
    s.session.setLink(linkClass, expensive != 0, constrained != 0);
    return CORVEL_OK;
  });
}

// Has nothing to deliver for a caller-driven session, so a valid handle gets CORVEL_EMPTY at each
// call. Going through withSession still reports a bad handle as such.
CORVEL_API int32_t lean_session_poll_safety(uint64_t h, uint64_t) {
  return withSession(h, [](SessionObject&) { return int32_t(CORVEL_EMPTY); });
}

CORVEL_API int32_t lean_session_peer_recordings(uint64_t h, LeanCaptureNative* out, size_t cap,
                                                size_t* outCount) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!outCount) return CORVEL_NULL_ARGUMENT;
    return corvel::peer::writeRecordings(s.session.peerRecordings(), out, cap, outCount);
  });
}

// Reports success with a length of 0; the buffer arguments are ignored and nothing is written to
// them.
CORVEL_API int32_t lean_session_peer_caps(uint64_t h, uint8_t*, size_t, size_t* outLen) {
  return withSession(h, [&](SessionObject&) -> int32_t {
    if (!outLen) return CORVEL_NULL_ARGUMENT;
    *outLen = 0;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_send_tactile(uint64_t h, uint64_t now,
                                             const LeanTactileMsgNative* msg, uint8_t* out,
                                             size_t cap, size_t* outLen) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!out || !outLen) return CORVEL_NULL_ARGUMENT;
    corvel::peer::TactileItem item;
    int32_t rv = corvel::peer::tactileFromRecord(msg, item);
    if (rv != CORVEL_OK) return rv;
    size_t len = 0;
    rv = s.session.sendTactile(now, item, len);
    if (rv != CORVEL_OK) return rv;
    // The item's datagram is the next one to transmit.
    return lean_session_poll_transmit(h, now, out, cap, outLen);
  });
}

CORVEL_API int32_t lean_session_tactile_refresh_due(uint64_t h, uint64_t now, uint8_t* out) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    *out = s.session.tactileRefreshDue(now) ? 1 : 0;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_send_stream_cfg(uint64_t h, const LeanStreamCfgNative* cfg) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!cfg) return CORVEL_NULL_ARGUMENT;
    if (cfg->size != sizeof(LeanStreamCfgNative)) return CORVEL_INVALID_ARGUMENT;
    // Only 20 and 40 ms frames are accepted. kbps is not checked here and goes to the session as
    // given.
    if (cfg->frame_ms != 20 && cfg->frame_ms != 40) return CORVEL_INVALID_ARGUMENT;
    return s.session.sendStreamConfig(cfg->frame_ms, cfg->kbps);
  });
}

CORVEL_API int32_t lean_session_send_ping(uint64_t h, uint64_t now) {
  return withSession(h, [&](SessionObject& s) { return s.session.sendPing(now); });
}

CORVEL_API int32_t lean_session_begin_recording(uint64_t h, uint64_t now, uint32_t id,
                                                uint8_t kindMask) {
  return withSession(h,
                     [&](SessionObject& s) { return s.session.beginRecording(now, id, kindMask); });
}

CORVEL_API int32_t lean_session_recording_permitted(uint64_t h, uint32_t id, uint8_t* out) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    // Starts as false and is written out whatever rv says, so *out reads 0 on an error unless the
    // session itself set permitted.
    bool permitted = false;
    const int32_t rv = s.session.recordingPermitted(id, permitted);
    *out = permitted ? 1 : 0;
    return rv;
  });
}

CORVEL_API int32_t lean_session_end_recording(uint64_t h, uint32_t id) {
  return withSession(h, [&](SessionObject& s) { return s.session.endRecording(id); });
}

CORVEL_API int32_t lean_session_request_rekey(uint64_t h) {
  return withSession(h, [&](SessionObject& s) { return s.session.requestRekey(0); });
}

// Relays belong to the threaded connections.
CORVEL_API int32_t lean_session_set_relay_cap(uint64_t h, uint64_t, uint8_t, uint32_t) {
  // The handle is still looked up first, so CORVEL_NO_PATH comes back only for a live session.
  return withSession(h, [](SessionObject&) { return int32_t(CORVEL_NO_PATH); });
}

// A resume is treated as a timer call with the new time, so deadlines that passed in the meantime
// can be handled at once. The last argument is unused.
CORVEL_API int32_t lean_session_on_resume(uint64_t h, uint64_t now, uint64_t) {
  return withSession(h, [&](SessionObject& s) {
    s.session.handleTimeout(now);
    return CORVEL_OK;
  });
}

}  // extern "C"
