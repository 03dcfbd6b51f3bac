// Exports of the peer connections on the library's thread (lean_conn_*).
#include <cstring>

#include "corvel/corvel_ffi.h"
#include "peer_connection.h"
#include "peer_stubs.h"
#include "runtime.h"

using corvel::guarded;
using corvel::Object;
using corvel::Runtime;
using corvel::peer::Connection;

namespace corvel {
namespace {

// Gives an empty pointer when the handle does not resolve to a connection.
std::shared_ptr<Connection> connectionOf(uint64_t h) {
  return Runtime::get().findAs<Connection>(h, Object::Kind::connection);
}

// Shared path of nearly all exports below: resolve the handle, run fn on the connection and return
// fn's result as the status. The local shared_ptr holds the connection for the whole call, so a
// destroy on another thread cannot free it under fn. With a bad handle fn never runs.
template <class F>
int32_t withConnection(uint64_t h, F&& fn) {
  return guarded([&]() -> int32_t {
    auto c = connectionOf(h);
    return c ? fn(*c) : CORVEL_INVALID_HANDLE;
  });
}

}  // namespace

// These three functions sit outside the anonymous namespace and outside the extern "C" block, so
// other sources can link to them under their C++ names.
int32_t peerNetworkChanged(uint64_t h, const uint8_t* address) {
  return withConnection(
      h, [&](Connection& c) { return c.networkChanged(reinterpret_cast<const char*>(address)); });
}

int32_t peerDropInterface(uint64_t h, const uint8_t* address) {
  return withConnection(
      h, [&](Connection& c) { return c.dropInterface(reinterpret_cast<const char*>(address)); });
}

// The unnamed pointer and length are ignored; only tick, flags, the frame and out go on to the
// connection.
int32_t peerSendAudio(uint64_t h, uint64_t tick, uint8_t flags, const uint8_t*, size_t,
                      const uint8_t* frame, size_t len, size_t* out) {
  return withConnection(h,
                        [&](Connection& c) { return c.sendAudio(tick, flags, frame, len, out); });
}

}  // namespace corvel

using corvel::withConnection;

extern "C" {

CORVEL_API int32_t lean_conn_new(const LeanConnConfigNative* config, uint64_t* out) {
  return guarded([&]() -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    // Parsed into a local copy first, so a rejected config returns before a Connection exists.
    corvel::peer::ConnectionConfig parsed;
    int32_t rv = corvel::peer::readConnectionConfig(config, parsed);
    if (rv != CORVEL_OK) return rv;
    auto c = std::make_shared<Connection>(std::move(parsed));
    // The connection is opened before it is registered. If open fails, no handle is ever handed
    // out, out stays untouched and the shared_ptr releases the object on return.
    rv = c->open();
    if (rv != CORVEL_OK) return rv;
    *out = Runtime::get().add(c);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_conn_destroy(uint64_t h) {
  return guarded([&]() -> int32_t {
    // Checks the kind first, so a handle of a kill switch or deny list is refused instead of
    // destroyed. Calls already running in withConnection hold their own reference.
    if (!corvel::connectionOf(h)) return CORVEL_INVALID_HANDLE;
    Runtime::get().destroy(h);
    return CORVEL_OK;
  });
}

// From here on most exports only forward. Pointers, lengths and capacities reach the Connection
// method as given, and its return value is the status the caller sees.
CORVEL_API int32_t lean_conn_set_notify(uint64_t h, lean_notify_fn fn, void* user) {
  return withConnection(h, [&](Connection& c) { return c.setNotify(fn, user); });
}
CORVEL_API int32_t lean_conn_poll_event(uint64_t h, LeanEventNative* e, uint8_t* p, size_t cap) {
  return withConnection(h, [&](Connection& c) { return c.pollEvent(e, p, cap); });
}
CORVEL_API int32_t lean_conn_poll_incoming(uint64_t h, LeanIncomingNative* i, uint8_t* m,
                                           size_t cap) {
  return withConnection(h, [&](Connection& c) { return c.pollIncoming(i, m, cap); });
}
// Has nothing to deliver: a valid handle gives CORVEL_EMPTY each time, so a loop that polls until
// empty ends at once. An invalid handle is still reported as such.
CORVEL_API int32_t lean_conn_poll_safety(uint64_t h) {
  return withConnection(h, [](Connection&) { return int32_t(CORVEL_EMPTY); });
}
CORVEL_API int32_t lean_conn_local_signal(uint64_t h, uint8_t* b, size_t cap, size_t* len) {
  return withConnection(h, [&](Connection& c) { return c.localSignal(b, cap, len); });
}
CORVEL_API int32_t lean_conn_remote_signal(uint64_t h, const uint8_t* t, size_t len) {
  return withConnection(h, [&](Connection& c) { return c.remoteSignal(t, len); });
}
CORVEL_API int32_t lean_conn_restart(uint64_t h) {
  return withConnection(h, [](Connection& c) { return c.restart(); });
}
// Does nothing beyond checking the handle; the unnamed number is ignored.
CORVEL_API int32_t lean_conn_on_resume(uint64_t h, uint64_t) {
  return withConnection(h, [](Connection&) { return int32_t(CORVEL_OK); });
}
// The text argument is unused; the address is the relay's IP and port.
CORVEL_API int32_t lean_conn_set_relay_grant(uint64_t h, const uint8_t*, const uint8_t* address,
                                             uint32_t allocation, const uint8_t* tokens) {
  // Neither the address nor the tokens come with a length, so setRelayGrant must find their extent
  // by itself.
  return withConnection(h, [&](Connection& c) {
    return c.setRelayGrant(reinterpret_cast<const char*>(address), allocation, tokens);
  });
}
CORVEL_API int32_t lean_conn_set_relay_expiry(uint64_t h, uint64_t ms) {
  return withConnection(h, [&](Connection& c) { return c.setRelayExpiry(ms); });
}
// Takes the address alone. Allocation and tokens are passed only through
// lean_conn_set_relay_grant.
CORVEL_API int32_t lean_conn_move_relay(uint64_t h, const uint8_t* address) {
  return withConnection(
      h, [&](Connection& c) { return c.moveRelay(reinterpret_cast<const char*>(address)); });
}
CORVEL_API int32_t lean_conn_send_tactile(uint64_t h, const LeanTactileMsgNative* m, size_t* out) {
  return withConnection(h, [&](Connection& c) { return c.sendTactile(m, out); });
}
CORVEL_API int32_t lean_conn_send_control_json(uint64_t h, const uint8_t* b, size_t len) {
  return withConnection(h, [&](Connection& c) { return c.sendControl(b, len); });
}
CORVEL_API int32_t lean_conn_send_lossy_json(uint64_t h, const uint8_t* b, size_t len,
                                             uint8_t* sent) {
  return withConnection(h, [&](Connection& c) { return c.sendLossy(b, len, sent); });
}
CORVEL_API int32_t lean_conn_provide_signature(uint64_t h, const uint8_t* s, size_t len) {
  return withConnection(h, [&](Connection& c) { return c.provideSignature(s, len); });
}
CORVEL_API int32_t lean_conn_signature_failed(uint64_t h) {
  return withConnection(h, [](Connection& c) { return c.signatureFailed(); });
}
CORVEL_API int32_t lean_conn_emergency_stop(uint64_t h) {
  return withConnection(h, [](Connection& c) { return c.emergencyStop(); });
}
CORVEL_API int32_t lean_conn_block(uint64_t h) {
  return withConnection(h, [](Connection& c) { return c.block(); });
}
CORVEL_API int32_t lean_conn_begin_recording(uint64_t h, uint32_t id, uint8_t kindMask) {
  return withConnection(h, [&](Connection& c) { return c.beginRecording(id, kindMask); });
}
CORVEL_API int32_t lean_conn_end_recording(uint64_t h, uint32_t id) {
  return withConnection(h, [&](Connection& c) { return c.endRecording(id); });
}
CORVEL_API int32_t lean_conn_set_link(uint64_t h, uint32_t linkClass, uint8_t expensive,
                                      uint8_t constrained) {
  // The C side passes flags as bytes. Comparing with 0 turns every nonzero value into true, so 2
  // counts the same as 1.
  return withConnection(
      h, [&](Connection& c) { return c.setLink(linkClass, expensive != 0, constrained != 0); });
}
CORVEL_API int32_t lean_conn_set_enc_fec(uint64_t h, uint32_t mode) {
  return withConnection(h, [&](Connection& c) { return c.setEncoderFec(mode); });
}
CORVEL_API int32_t lean_conn_decision(uint64_t h, LeanDecisionNative* out) {
  return withConnection(h, [&](Connection& c) { return c.decision(out); });
}
CORVEL_API int32_t lean_conn_info(uint64_t h, LeanInfoNative* out) {
  return withConnection(h, [&](Connection& c) { return c.info(out); });
}
CORVEL_API int32_t lean_conn_get_stats(uint64_t h, LeanConnStatsNative* out) {
  return withConnection(h, [&](Connection& c) { return c.stats(out); });
}
// Unlike lean_kill_switch_capture_started, which ignores its kind byte, this one hands the kind on
// together with the id.
CORVEL_API int32_t lean_conn_capture_started(uint64_t h, uint32_t id, uint8_t kind,
                                             uint8_t* allowed) {
  return withConnection(h, [&](Connection& c) { return c.captureStarted(id, kind, allowed); });
}
CORVEL_API int32_t lean_conn_capture_stopped(uint64_t h, uint32_t id) {
  return withConnection(h, [&](Connection& c) { return c.captureStopped(id); });
}
CORVEL_API int32_t lean_conn_peer_recordings(uint64_t h, LeanCaptureNative* out, size_t cap,
                                             size_t* count) {
  return withConnection(h, [&](Connection& c) { return c.peerRecordings(out, cap, count); });
}
// The return value is a count and leaves no room for a status, so an exception is caught here and
// becomes 0. A caller cannot tell that apart from having no connections.
CORVEL_API size_t lean_conn_count(void) {
  try {
    return Runtime::get().count(Object::Kind::connection);
  } catch (...) {
    return 0;
  }
}
// Constant, whatever the number of connections; it has to change if connections are ever spread
// over more threads.
CORVEL_API size_t lean_conn_thread_count(void) {
  return 1;  // every connection runs on the one I/O thread
}
CORVEL_API int32_t lean_conn_session_id(uint64_t h, uint8_t* out16) {
  return withConnection(h, [&](Connection& c) -> int32_t {
    // The handle has been resolved by now, so a bad handle together with a null out16 reports
    // CORVEL_INVALID_HANDLE. The kill switch and deny list exports test pointers first and would
    // report CORVEL_NULL_ARGUMENT.
    if (!out16) return CORVEL_NULL_ARGUMENT;
    // Copies the bytes out, so the caller's buffer of at least 16 bytes stays valid after the
    // connection is destroyed.
    std::memcpy(out16, c.sessionId().data(), 16);
    return CORVEL_OK;
  });
}
// Any nonzero byte mutes and 0 unmutes.
CORVEL_API int32_t lean_conn_tactile_mute(uint64_t h, uint8_t muted) {
  return withConnection(h, [&](Connection& c) { return c.tactileMute(muted != 0); });
}
CORVEL_API int32_t lean_conn_take_stale(uint64_t h, LeanChannelNative* out, size_t cap,
                                        size_t* count, uint8_t* all) {
  return withConnection(h, [&](Connection& c) { return c.takeStale(out, cap, count, all); });
}
CORVEL_API int32_t lean_conn_recording_permitted(uint64_t h, uint32_t id, uint8_t* out) {
  return withConnection(h, [&](Connection& c) { return c.recordingPermitted(id, out); });
}
CORVEL_API int32_t lean_conn_request_rekey(uint64_t h) {
  return withConnection(h, [](Connection& c) { return c.requestRekey(); });
}
CORVEL_API int32_t lean_conn_set_red_mode(uint64_t h, uint32_t mode) {
  return withConnection(h, [&](Connection& c) { return c.setRedMode(mode); });
}
// Reports an empty result: len becomes 0 and the unnamed buffer and capacity are ignored, so the
// buffer may be null. Only len is required.
CORVEL_API int32_t lean_conn_peer_caps(uint64_t h, uint8_t*, size_t, size_t* len) {
  return withConnection(h, [&](Connection&) -> int32_t {
    if (!len) return CORVEL_NULL_ARGUMENT;
    *len = 0;
    return CORVEL_OK;
  });
}
// Behaves like lean_conn_peer_caps: success with a length of 0, and the report buffer is left
// unwritten.
CORVEL_API int32_t lean_conn_tos_report(uint64_t h, uint8_t, uint8_t*, size_t, size_t* len) {
  return withConnection(h, [&](Connection&) -> int32_t {
    if (!len) return CORVEL_NULL_ARGUMENT;
    *len = 0;
    return CORVEL_OK;
  });
}
// The bytes are reinterpreted in place as a LeanImpairNative and not parsed, so the caller's
// buffer must have that struct's exact layout, size and alignment.
CORVEL_API int32_t lean_conn_set_impair(uint64_t h, const uint8_t* impair) {
  return withConnection(h, [&](Connection& c) {
    return c.setImpair(reinterpret_cast<const LeanImpairNative*>(impair));
  });
}
// The uint64_t array is viewed as a LeanImpairStatsNative, so it must be at least as large as that
// struct. A change to the struct's fields also changes what callers find at each index.
CORVEL_API int32_t lean_conn_impair_stats(uint64_t h, uint64_t* out) {
  return withConnection(h, [&](Connection& c) {
    return c.impairStats(reinterpret_cast<LeanImpairStatsNative*>(out));
  });
}

}  // extern "C"
