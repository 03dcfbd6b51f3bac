// Peer connections on the library's thread are not part of this build yet:
// lean_conn_new answers CORVEL_NO_PATH, so no such handle exists and every
// other call answers CORVEL_INVALID_HANDLE. The counts are 0.
#include "corvel/corvel_ffi.h"
#include "peer_stubs.h"

namespace corvel {

int32_t peerSendAudio(uint64_t, uint64_t, uint8_t, const uint8_t*, size_t, const uint8_t*, size_t,
                      size_t*) {
  return CORVEL_INVALID_HANDLE;
}

}  // namespace corvel

extern "C" {

CORVEL_API int32_t lean_conn_new(const LeanConnConfigNative*, uint64_t*) {
  return CORVEL_NO_PATH;
}

CORVEL_API int32_t lean_conn_destroy(uint64_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_set_notify(uint64_t, lean_notify_fn, void*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_poll_event(uint64_t, LeanEventNative*, uint8_t*, size_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_poll_incoming(uint64_t, LeanIncomingNative*, uint8_t*, size_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_poll_safety(uint64_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_local_signal(uint64_t, uint8_t*, size_t, size_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_remote_signal(uint64_t, const uint8_t*, size_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_restart(uint64_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_on_resume(uint64_t, uint64_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_set_relay_grant(uint64_t, const uint8_t*, const uint8_t*, uint32_t,
                                             const uint8_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_set_relay_expiry(uint64_t, uint64_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_move_relay(uint64_t, const uint8_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_send_tactile(uint64_t, const LeanTactileMsgNative*, size_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_send_control_json(uint64_t, const uint8_t*, size_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_send_lossy_json(uint64_t, const uint8_t*, size_t, uint8_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_provide_signature(uint64_t, const uint8_t*, size_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_signature_failed(uint64_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_emergency_stop(uint64_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_block(uint64_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_begin_recording(uint64_t, uint32_t, uint8_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_end_recording(uint64_t, uint32_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_set_link(uint64_t, uint32_t, uint8_t, uint8_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_set_enc_fec(uint64_t, uint32_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_decision(uint64_t, LeanDecisionNative*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_info(uint64_t, LeanInfoNative*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_get_stats(uint64_t, LeanConnStatsNative*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_capture_started(uint64_t, uint32_t, uint8_t, uint8_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_capture_stopped(uint64_t, uint32_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_peer_recordings(uint64_t, LeanCaptureNative*, size_t, size_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API size_t lean_conn_count(void) {
  return 0;
}

CORVEL_API size_t lean_conn_thread_count(void) {
  return 0;
}

CORVEL_API int32_t lean_conn_session_id(uint64_t, uint8_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_tactile_mute(uint64_t, uint8_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_take_stale(uint64_t, LeanChannelNative*, size_t, size_t*, uint8_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_recording_permitted(uint64_t, uint32_t, uint8_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_request_rekey(uint64_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_set_red_mode(uint64_t, uint32_t) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_peer_caps(uint64_t, uint8_t*, size_t, size_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_tos_report(uint64_t, uint8_t, uint8_t*, size_t, size_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_set_impair(uint64_t, const uint8_t*) {
  return CORVEL_INVALID_HANDLE;
}

CORVEL_API int32_t lean_conn_impair_stats(uint64_t, uint64_t*) {
  return CORVEL_INVALID_HANDLE;
}

}  // extern "C"
