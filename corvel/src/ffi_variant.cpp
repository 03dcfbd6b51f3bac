// The version and record sizes, and the one connection function that test
// builds leave out. Test libraries compile this file with other switches
// (CORVEL_ABI_VERSION, CORVEL_OMIT_SEND_AUDIO, CORVEL_OMIT_OPTIONAL,
// CORVEL_WRONG_SIZE_SELECTOR).
#include "corvel/corvel_ffi.h"
#include "peer_stubs.h"

#ifndef CORVEL_ABI_VERSION
// Used only when the build has not set the macro, which lets a test library report a different
// version from the same source.
#define CORVEL_ABI_VERSION 0x10006u
#endif

extern "C" {

CORVEL_API uint32_t lean_abi_version(void) {
  return CORVEL_ABI_VERSION;
}

// Lets a caller compare its own record layouts with the library's before passing any. Exports such
// as lean_session_stats refuse a record whose size field differs from sizeof, here selector 4. The
// numbers are part of the ABI, so a new record needs a new number and existing ones must keep
// theirs.
CORVEL_API size_t lean_sizeof(uint32_t selector) {
  size_t size = 0;
  switch (selector) {
    case 1:
      size = sizeof(LeanSessionConfigNative);
      break;
    case 2:
      size = sizeof(LeanEventNative);
      break;
    case 3:
      size = sizeof(LeanIncomingNative);
      break;
    case 4:
      size = sizeof(LeanStatsNative);
      break;
    case 5:
      size = sizeof(LeanInfoNative);
      break;
    case 6:
      size = sizeof(LeanTactileMsgNative);
      break;
    case 7:
      size = sizeof(LeanDecisionNative);
      break;
    case 8:
      size = sizeof(LeanCaptureNative);
      break;
    case 9:
      size = sizeof(LeanStreamCfgNative);
      break;
    case 10:
      size = sizeof(LeanConnConfigNative);
      break;
    case 11:
      size = sizeof(LeanConnStatsNative);
      break;
    case 12:
      size = sizeof(LeanChannelNative);
      break;
    case 13:
      size = sizeof(LeanImpairNative);
      break;
    case 14:
      size = sizeof(LeanQuicConfigNative);
      break;
    case 15:
      size = sizeof(LeanQuicEventNative);
      break;
    case 16:
      size = sizeof(LeanQuicStatsNative);
      break;
    case 17:
      size = sizeof(LeanImpairStatsNative);
      break;
    case 18:
      size = sizeof(LeanLimitsNative);
      break;
    default:
      // Returns at once, so an unknown selector gives 0 even in a build that falsifies a size
      // below.
      return 0;
  }
#ifdef CORVEL_WRONG_SIZE_SELECTOR
  // Makes one chosen selector lie: a 40-byte record would be reported as 48, while the others stay
  // true.
  if (selector == CORVEL_WRONG_SIZE_SELECTOR) size += 8;
#endif
  return size;
}

#ifndef CORVEL_OMIT_SEND_AUDIO
// A plain forward to the connection code. With CORVEL_OMIT_SEND_AUDIO the symbol is absent from
// the library, so a lookup by name fails.
CORVEL_API int32_t lean_conn_send_audio(uint64_t handle, uint64_t tick, uint8_t flags,
                                        const uint8_t* ext, size_t extLen, const uint8_t* frame,
                                        size_t frameLen, size_t* out) {
  return corvel::peerSendAudio(handle, tick, flags, ext, extLen, frame, frameLen, out);
}
#endif

#ifndef CORVEL_OMIT_OPTIONAL
// This export and the next are left out together by one switch.
CORVEL_API int32_t lean_conn_network_changed(uint64_t handle, const uint8_t* address) {
  return corvel::peerNetworkChanged(handle, address);
}
CORVEL_API int32_t lean_conn_drop_interface(uint64_t handle, const uint8_t* address) {
  return corvel::peerDropInterface(handle, address);
}
#endif

}  // extern "C"
