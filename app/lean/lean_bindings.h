/*
 * Holds the table of C function pointers through which the binding reaches the transport library.
 * Creating functions write a 64-bit handle through an out pointer, and the later calls take that
 * handle first. Most functions return an int32_t status and pass their results through
 * caller-owned buffers. Incoming data is pulled: a notify callback signals that there is something
 * to fetch, and the poll functions then copy it out one item at a time.
 */
#pragma once
// The transport library's functions as this binding calls them. Records
// travel as raw native blocks; their layouts are written where they are
// used. Optional functions are null when the library lacks them.
#include <cstddef>
#include <cstdint>

namespace qv::lean {

using LeanNotifyFn = void (*)(void* user);

// Signatures must match the library's C ABI exactly, since calls go through plain pointers and a
// mismatch is not caught by the compiler.
struct LeanBindings {
  uint32_t (*abiVersion)();
  size_t (*sizeOf)(uint32_t selector);
  void* (*handleTokenNew)(uint64_t handle);
  void (*handleTokenFree)(void* token);
  void (*handleFinalize)(void* token);

  int32_t (*killSwitchNew)(uint64_t* out);
  int32_t (*killSwitchEngage)(uint64_t handle);
  int32_t (*denyListNew)(uint64_t* out);
  int32_t (*denyListAdd)(uint64_t handle, const uint8_t* identity);
  int32_t (*denyListRemove)(uint64_t handle, const uint8_t* identity);

  // The config record and the blocks it points to are freed by LeanConnection right after this
  // call returns.
  int32_t (*connNew)(const void* config, uint64_t* out);
  int32_t (*connDestroy)(uint64_t handle);
  int32_t (*connSetNotify)(uint64_t handle, LeanNotifyFn fn, void* user);
  // LeanConnection writes the record's size into its first four bytes before each poll. It reads 0
  // as one event delivered, and -3 as a payload buffer that is too small, with the needed size at
  // offset 28 of the record.
  int32_t (*connPollEvent)(uint64_t handle, void* event, uint8_t* payload, size_t capacity);
  int32_t (*connPollIncoming)(uint64_t handle, void* item, uint8_t* media, size_t capacity);
  // On -3, outLen is read as the size needed, and the caller tries again with a larger buffer.
  int32_t (*connLocalSignal)(uint64_t handle, uint8_t* buffer, size_t capacity, size_t* outLen);
  int32_t (*connRemoteSignal)(uint64_t handle, const uint8_t* text, size_t len);
  int32_t (*connRestart)(uint64_t handle);
  int32_t (*connOnResume)(uint64_t handle, uint64_t micros);
  int32_t (*connSetRelayGrant)(uint64_t handle, const uint8_t* text, const uint8_t* relay,
                               uint32_t allocation, const uint8_t* legTokens);
  int32_t (*connSetRelayExpiry)(uint64_t handle, uint64_t expiry);
  int32_t (*connMoveRelay)(uint64_t handle, const uint8_t* relay);
  // A null address is passed when the caller has no new local address to give.
  int32_t (*connNetworkChanged)(uint64_t handle, const uint8_t* address);  // optional
  int32_t (*connDropInterface)(uint64_t handle, const uint8_t* address);   // optional
  // LeanConnection passes, in order, the stream relay, the UDP relay, the local stream address and
  // the server host, then null.
  int32_t (*connAttachStream)(uint64_t handle, const uint8_t*, const uint8_t*, const uint8_t*,
                              const uint8_t*, const uint8_t*);  // optional
  int32_t (*connSendAudio)(uint64_t handle, uint64_t tick, uint8_t flags, const uint8_t* ext,
                           size_t extLen, const uint8_t* frame, size_t frameLen, size_t* out);
  int32_t (*connSendTactile)(uint64_t handle, const void* msg, size_t* out);
  int32_t (*connSendControlJson)(uint64_t handle, const uint8_t* bytes, size_t len);
  // The status and the sent byte are separate results: a call can succeed and still leave sent at
  // 0.
  int32_t (*connSendLossyJson)(uint64_t handle, const uint8_t* bytes, size_t len, uint8_t* sent);
  int32_t (*connProvideSignature)(uint64_t handle, const uint8_t* sig, size_t len);
  int32_t (*connSignatureFailed)(uint64_t handle);
  int32_t (*connEmergencyStop)(uint64_t handle);
  int32_t (*connBlock)(uint64_t handle);
  int32_t (*connBeginRecording)(uint64_t handle, uint32_t id, uint8_t flag);
  int32_t (*connEndRecording)(uint64_t handle, uint32_t id);
  // Expensive comes before constrained here, the reverse of LeanConnection::setLink; both are
  // uint8_t, so a swap would compile.
  int32_t (*connSetLink)(uint64_t handle, uint32_t linkClass, uint8_t expensive,
                         uint8_t constrained);
  int32_t (*connSetEncFec)(uint64_t handle, uint32_t value);
  // Fills a 12-byte record that, unlike the info and stats records, gets no size header from
  // LeanConnection.
  int32_t (*connDecision)(uint64_t handle, void* out);
  int32_t (*connInfo)(uint64_t handle, void* out);
  int32_t (*connGetStats)(uint64_t handle, void* out);
  int32_t (*connSetImpair)(uint64_t handle, const uint8_t* impair);  // test hook, optional
  int32_t (*connImpairStats)(uint64_t handle, uint64_t* out);        // test hook, optional

  int32_t (*quicNew)(const void* config, uint64_t* out);
  int32_t (*quicDestroy)(uint64_t handle);
  // Takes one argument more than connSetNotify, so the two are not interchangeable.
  int32_t (*quicSetNotify)(uint64_t handle, LeanNotifyFn fn, void* user, void* reserved);
  int32_t (*quicPollEvent)(uint64_t handle, void* event, uint8_t* payload, size_t capacity);
  int32_t (*quicPollDatagram)(uint64_t handle, uint8_t* buffer, size_t capacity, uint32_t* outLen);
  int32_t (*quicSendMain)(uint64_t handle, const uint8_t* bytes, size_t len);
  int32_t (*quicSendSafety)(uint64_t handle, const uint8_t* bytes, size_t len);
  int32_t (*quicSendDatagram)(uint64_t handle, const uint8_t* bytes, size_t len);
  int32_t (*quicClose)(uint64_t handle, uint32_t code, const uint8_t* reason, uint32_t lingerMs);
  int32_t (*quicGetStats)(uint64_t handle, void* out);
};

}  // namespace qv::lean
