// An audio module without the decoded room audio export.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t qvv_fake_audio_version() {
  return 1;
}
