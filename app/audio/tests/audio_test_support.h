#pragma once
// The channel client against the fake plug-in on one in-process messenger.
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <exception>
#include <functional>
#include <optional>

#include "audio/input_channel_settings.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/platform_voice_processing.h"
#include "base/testing/eventually.h"
#include "engine/plugin_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"

namespace qv::audio::testing {

using base::testing::eventually;

// A few turns of the loop, for "nothing more arrives".
inline void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Waits for the task and rethrows what it failed with (QCoro's waitFor
// alone never returns from a task that throws).
template <typename T>
T await(QCoro::Task<T> task) {
  std::exception_ptr error;
  std::optional<T> value;
  auto run = [&]() -> QCoro::Task<void> {
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
  };
  QCoro::waitFor(run());
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}
inline void await(QCoro::Task<void> task) {
  std::exception_ptr error;
  auto run = [&]() -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
  };
  QCoro::waitFor(run());
  if (error) std::rethrow_exception(error);
}

struct ClientFixture {
  engine::PluginHost host;
  tools::FakeAudioPlugin plugin{host.platformMessenger()};
  PlatformVoiceProcessing platformVoice;
  InputChannelSettings inputChannels;
  MethodChannelQuorvantaAudio client{host.appMessenger(), &platformVoice, &inputChannels};
};

}  // namespace qv::audio::testing
