// The first byte picks the parser: 0 a status map in the standard message
// codec, 1 a peer's control text, 2 a send-ring drain. Parsers must refuse
// anything malformed with their own error, never crash.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "audio/audio_engine_status.h"
#include "audio/audio_errors.h"
#include "audio/audio_link_source.h"
#include "audio/drive_mode.h"
#include "audio/encoded_frame_reader.h"
#include "audio/voice_signals.h"
#include "engine/standard_codec.h"

namespace {

void statusMap(std::span<const std::uint8_t> bytes) {
  const auto value = qv::engine::StandardMessageCodec::decode(bytes);
  const auto* map = value ? value->get<qv::engine::EncodableMap>() : nullptr;
  if (map == nullptr) return;
  try {
    const auto status = qv::audio::AudioEngineStatus::fromMap(*map);
    // A format only from the map's own three numbers.
    if (status.format && !qv::engine::findKey(*map, "callbackFrames")) std::abort();
  } catch (const qv::audio::AudioStatusError&) {
  }
  (void)qv::audio::parseAudioLinkEvent(*map);
}

void controlText(std::string_view text) {
  static qv::audio::VoicePeerControl peers;
  const bool consumed = peers.onMessage("peer", text);
  if (consumed && text.find("VOICE_PEER") == std::string_view::npos) std::abort();
  (void)qv::audio::DriveModeSettings::parseSignal(text);
  (void)qv::audio::VoiceFxCallFlag::parseSignal(text);
  static qv::audio::DriveModeSettings drive;
  drive.load(std::string(text));
  if (drive.floorDb() < -45 || drive.floorDb() > -12 || drive.holdMs() < 100 ||
      drive.holdMs() > 1500 || drive.hpfHz() < 80 || drive.hpfHz() > 200) {
    std::abort();  // restored values stay in their ranges
  }
}

void drain(std::span<const std::uint8_t> bytes) {
  qv::audio::EncodedFrameReader reader;
  reader.start(bytes);
  try {
    while (reader.moveNext()) {
      if (reader.payloadOffset + reader.payloadLength > bytes.size()) std::abort();
    }
  } catch (const qv::audio::AudioFormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      statusMap(rest);
      break;
    case 1:
      controlText(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
      break;
    default:
      drain(rest);
  }
  return 0;
}
