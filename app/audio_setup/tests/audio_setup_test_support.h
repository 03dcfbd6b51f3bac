/*
 * Assembles the service under test from real adapter, client and repository classes over a
 * scripted plug-in, an in-memory store and a settable voice core. A test scripts these parts,
 * calls make, then starts operations through run or start and reads the results from the published
 * states, the fake's state or the store. Qt events and virtual time have to be turned together,
 * since an operation may wait on either, so waits go through drain, pump or run. The fixture does
 * not derive from a test class, so a test can also build several of them.
 */
#pragma once
// The audio setup service against the fake plug-in on one in-process
// messenger, with its timers on virtual time: channel answers arrive on
// turns of the Qt loop, virtual time moves only when nothing else is due.
#include <QCoreApplication>
#include <QCoroTask>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/aec_route_policy.h"
#include "audio/audio_core_v2.h"
#include "audio/input_channel_settings.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio/native_library.h"
#include "audio/platform_voice_processing.h"
#include "audio/testing/null_audio_core_v2.h"
#include "audio_setup/audio_preferences_repository.h"
#include "audio_setup/audio_setup_service.h"
#include "audio_setup/native_audio_adapter.h"
#include "base/virtual_scheduler.h"
#include "engine/plugin_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "persistence/app_persistence.h"

namespace qv::audio_setup::testing {

using namespace std::chrono_literals;

// Preferences storage in a map that tests can read, count and make fail.
class MemoryStore final : public persistence::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    const auto it = values.find(key);
    if (it == values.end()) co_return std::nullopt;
    co_return std::string(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    // The throw comes before the count and the assignment, so a refused write leaves the old value
    // in place and writes counts successes alone.
    if (failWrites) throw std::runtime_error("store is read-only");
    ++writes;
    values[key] = std::move(value);
    co_return;
  }
  QCoro::Task<void> remove(std::string key) override {
    values.erase(key);
    co_return;
  }
  // Reads the raw text under the repository's key without a coroutine, so a test can check it
  // between turns.
  std::optional<std::string> stored() const {
    const auto it = values.find(AudioPreferencesRepository::kStoreKey);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, std::string> values;
  bool failWrites = false;
  int writes = 0;
};

// The voice core's input level, as the test sets it.
class LevelCore final : public audio::testing::NullAudioCoreV2 {
 public:
  std::optional<audio::AudioInputLevel> inputLevel() override {
    // Counted even when there is no level to give, so reads equals the number of polls.
    ++reads;
    if (!peakDbfs) return std::nullopt;
    return audio::AudioInputLevel{*peakDbfs};
  }

  std::optional<double> peakDbfs;
  int reads = 0;
};

struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

// Turns a task's ending into flags that can be polled. The outcome is shared because the caller
// may let go of its task handle while the operation is still suspended.
inline QCoro::Task<void> finishInto(QCoro::Task<void> task, std::shared_ptr<Outcome> outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome->error = std::current_exception();
  }
  // Set last and on both paths, so whoever sees done also sees the final error.
  outcome->done = true;
}

class ServiceFixture {
 public:
  // No library exists at this path, so the policy runs without the native exports.
  ServiceFixture() : policy(audio::audioLibraryAt("/nonexistent/libquorvanta_audio_plugin.so")) {
    policy.setDebugSink([](std::string_view) {});
  }
  virtual ~ServiceFixture() = default;

  // Builds the service (tests may script the fake first).
  AudioSetupService& make(bool withCore = true) {
    service = std::make_unique<AudioSetupService>(
        std::make_unique<NativeAudioAdapter>(client, &policy), withCore ? &core : nullptr,
        [this] { return activity; }, std::make_unique<AudioPreferencesRepository>(store),
        [this]() -> QCoro::Task<bool> {
          // Counted before the throw, so a request that fails still counts as asked. The flags are
          // read at call time, so tests may change them after make.
          ++permissionAsks;
          if (permissionThrows) throw std::runtime_error("no consent service");
          co_return permission;
        },
        scheduler, scheduler.clock());
    states = service->updates([this](const AudioSetupState& s) { published.push_back(s); });
    controls = service->controlUpdates([this](const AudioSetupState&) { ++controlCount; });
    drain();
    return *service;
  }

  // Delivers what is due without moving virtual time.
  void drain() {
    // One answer can resume a coroutine that posts the next call, so a single turn is not enough.
    // The fixed 30 rounds also bound the loop.
    for (int i = 0; i < 30; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      scheduler.advance(0ms);
    }
  }
  // Moves virtual time in steps of 10 ms, delivering answers in between.
  void pump(std::chrono::milliseconds by) {
    // The last step is cut to fit: 25 ms becomes steps of 10, 10 and 5.
    for (auto done = 0ms; done < by; done += 10ms) {
      drain();
      scheduler.advance(std::min(10ms, by - done));
    }
    drain();
  }
  // Runs the task to its end (at most `limit` of virtual time) and
  // rethrows what it failed with.
  void run(QCoro::Task<void>&& task, std::chrono::milliseconds limit = 600000ms) {
    auto outcome = std::make_shared<Outcome>();
    auto wrapped = finishInto(std::move(task), outcome);
    // Ten virtual minutes by default, well above the two minutes the fit may take to time out.
    for (auto waited = 0ms; !outcome->done && waited <= limit; waited += 10ms) {
      drain();
      if (!outcome->done) scheduler.advance(10ms);
    }
    if (!outcome->done) throw std::runtime_error("the operation did not finish");
    if (outcome->error) std::rethrow_exception(outcome->error);
  }
  // Starts the task without waiting for it.
  std::shared_ptr<Outcome> start(QCoro::Task<void>&& task) {
    auto outcome = std::make_shared<Outcome>();
    auto wrapped = finishInto(std::move(task), outcome);
    return outcome;
  }
  void pushStatus(bool capture) {
    plugin.state().capture = capture;
    plugin.pushStatus();
    drain();
  }
  const AudioSetupState& state() const { return service->state(); }
  int calls(const std::string& method) const { return plugin.count(method); }
  // Empty when the method was not called, the key is absent or the value is not a bool, so a
  // comparison with false also proves that the flag was sent.
  std::optional<bool> lastFlag(const std::string& method, const char* key) const {
    const auto args = plugin.lastArguments(method);
    if (!args) return std::nullopt;
    const auto* v = engine::findKey(*args, key);
    const auto* b = v ? v->get<bool>() : nullptr;
    return b ? std::optional<bool>(*b) : std::nullopt;
  }

  // Members are built in this order and destroyed in reverse. The host comes before the plug-in
  // and client that take its messengers, and the subscriptions come last, so they go before the
  // service and the vector their callback fills.
  engine::PluginHost host;
  tools::FakeAudioPlugin plugin{host.platformMessenger()};
  audio::PlatformVoiceProcessing platformVoice;
  audio::InputChannelSettings inputChannels;
  audio::MethodChannelQuorvantaAudio client{host.appMessenger(), &platformVoice, &inputChannels};
  audio::AecRoutePolicy policy;
  base::VirtualScheduler scheduler;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  LevelCore core;
  bool activity = false;
  bool permission = true;
  bool permissionThrows = false;
  int permissionAsks = 0;
  std::unique_ptr<AudioSetupService> service;
  std::vector<AudioSetupState> published;
  int controlCount = 0;
  base::Subscription states;
  base::Subscription controls;
};

}  // namespace qv::audio_setup::testing
