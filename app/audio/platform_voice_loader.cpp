/*
 * Reads three stored documents one after another, hands them to their settings objects, and lets
 * callers wait for that single load. A caller that finds the load running parks its coroutine
 * handle in the shared State, and load resumes the parked handles at its end. Read, parse and
 * write failures are swallowed along the way, so they do not reach the waiting callers.
 */
#include "audio/platform_voice_loader.h"

#include <optional>
#include <string>

#include "audio/aec_route_policy.h"
#include "audio/drive_mode.h"
#include "audio/input_channel_settings.h"
#include "audio/platform_voice_processing.h"
#include "base/detached_task.h"
#include "persistence/app_persistence.h"

namespace qv::audio {

namespace {

using Store = std::shared_ptr<persistence::AppPersistence>;

QCoro::Task<std::optional<std::string>> readQuietly(Store store, std::string key) {
  try {
    co_return co_await store->read(std::move(key));
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<void> writeQuietly(Store store, std::string key, std::string text) {
  try {
    co_await store->write(std::move(key), std::move(text));
  } catch (...) {
    // The next change saves again.
  }
}

// The hook outlives this call, so it owns a copy of the key and shares the store; a save is
// started and not waited for.
std::function<void(std::string)> saveUnder(Store store, std::string_view key) {
  return [store, key = std::string(key)](std::string text) {
    base::runDetached(writeQuietly(store, key, std::move(text)), "voice settings save");
  };
}

template <typename Target>
void restore(Target& target, const std::optional<std::string>& text) {
  try {
    target.load(text);
  } catch (...) {
    // A document that cannot be restored leaves the defaults.
  }
}

// waiters points into the State that keep holds, so the vector stays valid while a caller is
// suspended.
struct Resume {
  std::shared_ptr<void> keep;
  bool ready;
  std::vector<std::coroutine_handle<>>* waiters;
  bool await_ready() const noexcept { return ready; }
  void await_suspend(std::coroutine_handle<> h) { waiters->push_back(h); }
  void await_resume() const noexcept {}
};

}  // namespace

PlatformVoiceLoader::Targets PlatformVoiceLoader::processWide() {
  return {PlatformVoiceProcessing::instance(), InputChannelSettings::instance(),
          DriveModeSettings::instance(), AecRoutePolicy::instance()};
}

QCoro::Task<void> PlatformVoiceLoader::load(Targets targets, Store store,
                                            std::shared_ptr<State> state) {
  restore(targets.platformVoice,
          co_await readQuietly(store, std::string(PlatformVoiceProcessing::kStoreKey)));
  restore(targets.inputChannels,
          co_await readQuietly(store, std::string(InputChannelSettings::kStoreKey)));
  restore(targets.driveMode,
          co_await readQuietly(store, std::string(DriveModeSettings::kStoreKey)));
  // Hooks only now, so restoring saves nothing back.
  targets.platformVoice.setSaveHook(saveUnder(store, PlatformVoiceProcessing::kStoreKey));
  targets.inputChannels.setSaveHook(saveUnder(store, InputChannelSettings::kStoreKey));
  targets.driveMode.setSaveHook(saveUnder(store, DriveModeSettings::kStoreKey));
  targets.aecRoute.bind(targets.platformVoice);
  // done is set before anyone resumes, so a resumed caller that asks again does not suspend. The
  // list is moved out first because resumed code may touch the State.
  state->done = true;
  const auto waiters = std::move(state->waiters);
  state->waiters.clear();
  for (auto h : waiters) h.resume();
}

QCoro::Task<void> PlatformVoiceLoader::ensureLoaded(Store store) {
  std::shared_ptr<State> state = state_;
  if (!state->started) {
    state->started = true;
    // Runs before Resume samples done: a load that finishes without suspending is seen as ready
    // and the caller goes straight on.
    base::runDetached(load(targets_, std::move(store), state), "voice settings load");
  }
  // A named awaiter: g++ 12 may destroy a temporary one twice.
  Resume resume{state, state->done, &state->waiters};
  co_await resume;
}

QCoro::Task<void> ensurePlatformVoiceLoaded(Store store) {
  static PlatformVoiceLoader loader(PlatformVoiceLoader::processWide());
  co_await loader.ensureLoaded(std::move(store));
}

}  // namespace qv::audio
