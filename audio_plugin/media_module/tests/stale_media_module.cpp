// A media module of another version, for the loader's version check.

#include "media_module/audio_media_module.h"

namespace {
constexpr qv_audio_media_module kStale = {
    QV_AUDIO_MEDIA_MODULE_VERSION + 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

extern "C" __attribute__((visibility("default"))) const qv_audio_media_module*
qv_audio_media_module_table() {
  return &kStale;
}
