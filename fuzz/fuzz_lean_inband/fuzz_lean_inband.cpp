// What peers send a call link: control texts, signals wrapped in envelopes,
// hexadecimal in-band members, tactile messages to encode, and frame
// numbers for the sequence mapper. None of it may throw or overflow.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "room_media/lean/lean_audio_codec.h"
#include "room_media/lean/lean_envelope.h"
#include "room_media/lean/lean_in_band.h"
#include "room_media/lean/lean_tactile_mapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::room_media;
  (void)classifyLeanControl({data, size});
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)LeanEnvelope::build("peer", std::nullopt, text);
  (void)leanInBandUnhex(text, size / 2);
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    try {
      (void)canonicalJson(value);
    } catch (const std::invalid_argument&) {
    }
    LeanDeviceDirectory dir;
    dir.peerIds = {"a", "b"};
    dir.noteOwnStatus(value);
    (void)LeanTactileMapper::encode(value, dir);
  }
  LeanSeqMapper mapper(std::int64_t{1} << 20);
  for (size_t i = 0; i + 9 <= size; i += 9) {
    std::int64_t frame;
    std::memcpy(&frame, data + i, 8);
    (void)mapper.mapChecked(frame, data[i + 8] & 1 ? 40 : 20, data[i + 8] >> 1 & 3);
  }
  (void)opusPacketMs({data, size});
  return 0;
}
