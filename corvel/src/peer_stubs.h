#pragma once
#include <cstddef>
#include <cstdint>

namespace corvel {

// lean_conn_send_audio, which test builds can leave out.
int32_t peerSendAudio(uint64_t handle, uint64_t tick, uint8_t flags, const uint8_t* ext,
                      size_t extLen, const uint8_t* frame, size_t frameLen, size_t* out);

// The optional connection functions, which test builds can leave out.
int32_t peerNetworkChanged(uint64_t handle, const uint8_t* address);
int32_t peerDropInterface(uint64_t handle, const uint8_t* address);

}  // namespace corvel
