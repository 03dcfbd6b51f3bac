// Stands in for the audio plug-in's decoded room audio: every read is a
// full block of a 440 Hz sine at 48 kHz.
#include <atomic>
#include <cmath>
#include <cstdint>

namespace {
std::atomic<std::uint64_t> gReads{0};
std::atomic<std::uint64_t> gPhase{0};
// Starts at a number the reader check refuses, so a test can tell that no read has come yet.
std::atomic<std::uint32_t> gLastReader{99};
}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t
quorvanta_audio_read_decoded_room_pcm(std::uint32_t reader, std::int16_t* out, std::int32_t count,
                                      std::uint64_t* position) {
  // Stored before the arguments are checked, so a refused call shows its reader too.
  gLastReader.store(reader);
  if (reader > 1 || !out || !position || count < 1 || count > 2048) return -1;
  gReads.fetch_add(1);
  // Returns the old position, so blocks join without a gap: after a first read of 1024 the next
  // starts at sample 1024. Both readers share this position.
  const std::uint64_t start = gPhase.fetch_add(static_cast<std::uint64_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(start + static_cast<std::uint64_t>(i)) / 48000.0;
    out[i] = static_cast<std::int16_t>(16000.0 * std::sin(2 * 3.14159265358979 * 440.0 * t));
  }
  *position = start;
  return count;
}

extern "C" __attribute__((visibility("default"))) std::uint64_t qvv_fake_audio_reads() {
  return gReads.load();
}
extern "C" __attribute__((visibility("default"))) std::uint32_t qvv_fake_audio_last_reader() {
  return gLastReader.load();
}
