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

class SessionObject final : public Object {
 public:
  SessionObject(peer::SessionConfig config, uint64_t now)
      : Object(Kind::session), session(std::move(config), now) {}
  std::mutex mutex;
  peer::Session session;
  std::optional<peer::Bytes> nextOut;    // a datagram the caller's buffer was too small for
  std::optional<peer::Event> nextEvent;  // the same for an event
  uint32_t linkClass = 3;
  bool tactileMuted = false;
};

std::shared_ptr<SessionObject> sessionOf(uint64_t h) {
  return Runtime::get().findAs<SessionObject>(h, Object::Kind::session);
}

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
  if (!c) return CORVEL_NULL_ARGUMENT;
  if (c->size != sizeof(LeanSessionConfigNative)) return CORVEL_INVALID_ARGUMENT;
  if (c->role > 1) return CORVEL_INVALID_ARGUMENT;
  out.initiator = c->role == 0;
  std::memcpy(out.sessionId.data(), c->session_id, 16);
  std::memcpy(out.psk.data(), c->psk, 32);
  std::memcpy(out.localKey.data(), c->device_key, 32);
  bool lean1 = false;
  if (c->protocol_count > 16 || (c->protocol_count && !c->protocols))
    return CORVEL_INVALID_ARGUMENT;
  for (uint64_t i = 0; i < c->protocol_count; ++i)
    lean1 = lean1 || (c->protocols[i] && std::strcmp(c->protocols[i], "lean1") == 0);
  if (!lean1) return CORVEL_INVALID_ARGUMENT;
  if (c->expected_key_count > 256 || (c->expected_key_count && !c->expected_keys))
    return CORVEL_INVALID_ARGUMENT;
  for (uint64_t i = 0; i < c->expected_key_count; ++i) {
    peer::Key32 k;
    std::memcpy(k.data(), c->expected_keys + 32 * i, 32);
    out.expectedKeys.push_back(k);
  }
  if (!Runtime::get().find(c->kill_switch, Object::Kind::killSwitch)) return CORVEL_INVALID_HANDLE;
  auto deny = Runtime::get().findAs<DenyList>(c->deny_list, Object::Kind::denyList);
  if (!deny) return CORVEL_INVALID_HANDLE;
  std::weak_ptr<DenyList> weak = deny;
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
    if (item->size != sizeof(LeanIncomingNative)) return CORVEL_INVALID_ARGUMENT;
    auto in = s.session.handleDatagram(now, std::span<const uint8_t>(d, len));
    if (!in) return CORVEL_EMPTY;
    return corvel::peer::writeIncoming(*in, item, media, cap);
  });
}

CORVEL_API int32_t lean_session_poll_transmit(uint64_t h, uint64_t, uint8_t* buf, size_t cap,
                                              size_t* outLen) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!outLen) return CORVEL_NULL_ARGUMENT;
    if (!s.nextOut) s.nextOut = s.session.pollTransmit();
    if (!s.nextOut) return CORVEL_EMPTY;
    *outLen = s.nextOut->size();
    if (s.nextOut->size() > cap || !buf) return CORVEL_BUFFER_TOO_SMALL;
    std::memcpy(buf, s.nextOut->data(), s.nextOut->size());
    s.nextOut.reset();
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_poll_timeout(uint64_t h, uint64_t* outUs) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!outUs) return CORVEL_NULL_ARGUMENT;
    const auto at = s.session.pollTimeout();
    if (!at) return CORVEL_EMPTY;
    *outUs = *at;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_handle_timeout(uint64_t h, uint64_t now) {
  return withSession(h, [&](SessionObject& s) {
    s.session.handleTimeout(now);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_watchdog_tick(uint64_t h, uint64_t now) {
  return lean_session_handle_timeout(h, now);
}

CORVEL_API int32_t lean_session_send_audio(uint64_t h, uint64_t tick, uint8_t flags, const uint8_t*,
                                           size_t, const uint8_t* frame, size_t len, uint8_t* out,
                                           size_t cap, size_t* outLen) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if ((!frame && len) || !out || !outLen) return CORVEL_NULL_ARGUMENT;
    corvel::peer::Bytes d;
    const int32_t rv = s.session.sendAudio(tick, flags, std::span<const uint8_t>(frame, len), d);
    if (rv != CORVEL_OK) return rv;
    *outLen = d.size();
    if (d.size() > cap) return CORVEL_BUFFER_TOO_SMALL;
    std::memcpy(out, d.data(), d.size());
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_send_control_json(uint64_t h, const uint8_t* b, size_t len) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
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
    if (outSent) *outSent = sent ? 1 : 0;
    return rv;
  });
}

CORVEL_API int32_t lean_session_poll_event(uint64_t h, LeanEventNative* ev, uint8_t* payload,
                                           size_t cap) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!ev) return CORVEL_NULL_ARGUMENT;
    if (ev->size != sizeof(LeanEventNative)) return CORVEL_INVALID_ARGUMENT;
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
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_info(uint64_t h, LeanInfoNative* out) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    if (out->size != sizeof(LeanInfoNative)) return CORVEL_INVALID_ARGUMENT;
    if (s.session.phase() != corvel::peer::Session::Phase::established)
      return CORVEL_NOT_ESTABLISHED;
    std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
    out->flags = (s.tactileMuted ? 8u : 0u) | 64u;
    std::memcpy(out->peer_key, s.session.peerKey()->data(), 32);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_decision(uint64_t h, LeanDecisionNative* out) {
  return withSession(h, [&](SessionObject&) -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    *out = LeanDecisionNative{20, 32, 1, 0, 0, 0};
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_tactile_mute(uint64_t h, uint8_t muted) {
  return withSession(h, [&](SessionObject& s) {
    s.tactileMuted = muted != 0;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_set_link(uint64_t h, uint64_t, uint32_t linkClass, uint8_t,
                                         uint8_t) {
  return withSession(h, [&](SessionObject& s) -> int32_t {
    if (linkClass > 3) return CORVEL_INVALID_ARGUMENT;
    s.linkClass = linkClass;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_poll_safety(uint64_t h, uint64_t) {
  return withSession(h, [](SessionObject&) { return int32_t(CORVEL_EMPTY); });
}

CORVEL_API int32_t lean_session_peer_recordings(uint64_t h, LeanCaptureNative*, size_t,
                                                size_t* outCount) {
  return withSession(h, [&](SessionObject&) -> int32_t {
    if (!outCount) return CORVEL_NULL_ARGUMENT;
    *outCount = 0;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_peer_caps(uint64_t h, uint8_t*, size_t, size_t* outLen) {
  return withSession(h, [&](SessionObject&) -> int32_t {
    if (!outLen) return CORVEL_NULL_ARGUMENT;
    *outLen = 0;
    return CORVEL_OK;
  });
}

// Not built yet (tactile, recordings, rekeying, stream settings, relays):
// a live handle answers CORVEL_NO_PATH.
#define CORVEL_SESSION_LATER(sig, ...)                                             \
  CORVEL_API int32_t sig {                                                         \
    return withSession(h, [](SessionObject&) { return int32_t(CORVEL_NO_PATH); }); \
  }
CORVEL_SESSION_LATER(lean_session_send_tactile(uint64_t h, uint64_t, const LeanTactileMsgNative*,
                                               uint8_t*, size_t, size_t*))
CORVEL_SESSION_LATER(lean_session_tactile_refresh_due(uint64_t h, uint64_t, uint8_t*))
CORVEL_SESSION_LATER(lean_session_send_stream_cfg(uint64_t h, const LeanStreamCfgNative*))
CORVEL_SESSION_LATER(lean_session_send_ping(uint64_t h, uint64_t))
CORVEL_SESSION_LATER(lean_session_begin_recording(uint64_t h, uint64_t, uint32_t, uint8_t))
CORVEL_SESSION_LATER(lean_session_recording_permitted(uint64_t h, uint32_t, uint8_t*))
CORVEL_SESSION_LATER(lean_session_end_recording(uint64_t h, uint32_t))
CORVEL_SESSION_LATER(lean_session_request_rekey(uint64_t h))
CORVEL_SESSION_LATER(lean_session_set_relay_cap(uint64_t h, uint64_t, uint8_t, uint32_t))
CORVEL_SESSION_LATER(lean_session_on_resume(uint64_t h, uint64_t, uint64_t))
#undef CORVEL_SESSION_LATER

}  // extern "C"
