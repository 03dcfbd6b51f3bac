/*
 * Puts the audio plug-in to work over fakes and lets a test act as the application at the other
 * end of its channels. The AudioChannels constructor wires everything together; call() and ok()
 * then send a method and turn the Qt event loop until the reply is in, while listen() subscribes
 * to status events, which collect in events. Replies and events both leave a mark in log, so a
 * test can check their order. The free functions build arguments and read members out of answers.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_home.h"
#include "base/virtual_clock.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/plugin_host.h"
#include "hls/hls_decoder.h"
#include "host/audio_host.h"
#include "host/quorvanta_audio_plugin.h"
#include "host/testing/fake_audio_backend.h"
#include "host/testing/fake_audio_environment.h"

namespace qv::audio::testing {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

inline EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> members) {
  EncodableMap map;
  for (const auto& [k, v] : members) map[EncodableValue(k)] = v;
  return map;
}

inline const EncodableValue* member(const EncodableValue& map, const char* key) {
  const auto* m = map.get<EncodableMap>();
  return m ? engine::findKey(*m, key) : nullptr;
}

inline std::string text(const EncodableValue& map, const char* key) {
  const EncodableValue* v = member(map, key);
  const std::string* s = v ? v->get<std::string>() : nullptr;
  // Stands for a missing key, a value that is not a string or a map that is no map, so an empty
  // string stays distinguishable.
  return s ? *s : std::string("<none>");
}

// An integer member whichever width the codec chose for it.
inline std::optional<int64_t> integer(const EncodableValue& map, const char* key) {
  const EncodableValue* v = member(map, key);
  // The type is checked first, so a member of another type yields nothing instead of being
  // converted.
  if (v == nullptr || !(v->get<int32_t>() || v->get<int64_t>())) return std::nullopt;
  return v->longValue();
}

// Runs the loop until done() or the time is up.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer t;
  t.start();
  // The condition is tested before the time, so one that already holds succeeds even with a
  // timeout of 0. The limit is real time; the virtual clock plays no part.
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The audio plug-in registered in a plug-in host of its own over fake
// devices, surroundings and virtual time, with the application's side of
// both channels.
struct AudioChannelsOptions {
  std::string sessionBusAddress;
  std::string mediaLibraryPath;
  NetworkLinkWatcher::Options link;
  int maintenanceIntervalMs = 600000;  // tests tick by hand
  QList<QSslCertificate> hlsAnchors;   // certificates the HLS client trusts
  std::string mediaModuleFolder;       // empty: beside the test program
};

class AudioChannels {
 public:
  using Options = AudioChannelsOptions;

  explicit AudioChannels(Options options = {})
      : clock(std::make_shared<base::VirtualClock>()),
        control(host.appMessenger(), quorvanta_audio::kControlChannel) {
    quorvanta_audio::AudioPluginConfig config;
    config.clock = clock;
    config.makeBackend = [this] {
      auto b = std::make_unique<FakeAudioBackend>();
      // The first backend made is the main one, with the microphone as device 1 and the speakers
      // as device 2. A later one is taken as the ringtone's: it numbers its devices afresh, so its
      // only device, the speakers, is 1, and its default input is 0.
      if (backend == nullptr) {
        backend = b.get();
        mic = b->addDevice({"Desk Mic", 1, 0});
        speaker = b->addDevice({"Speakers", 0, 2});
        b->setDefaults(mic, speaker);
      } else {
        ringtoneBackend = b.get();
        b->setDefaults(0, b->addDevice({"Speakers", 0, 2}));
      }
      return b;
    };
    config.makeEnvironment = [this](const base::Clock& c) {
      auto e = std::make_unique<FakeAudioEnvironment>(c);
      env = e.get();
      return e;
    };
    config.assetsFolder = (home.root() / "assets").string();
    config.sessionBusAddress = options.sessionBusAddress;
    config.mediaLibraryPath = options.mediaLibraryPath;
    // The anchors and folder are captured by value because decoders may be made after the
    // constructor's options are gone.
    config.makeHlsDecoder = [anchors = options.hlsAnchors, folder = options.mediaModuleFolder] {
      hls::HlsFetcher::Options o;
      o.extraAnchors = anchors;
      return std::make_unique<hls::HlsDecoder>(o, folder);
    };
    config.link = options.link;
    config.statusIntervalMs = 20;
    config.maintenanceIntervalMs = options.maintenanceIntervalMs;
    plugin = quorvanta_audio::QuorvantaAudioPlugin::registerWithRegistrar(
        host.registrarForPlugin("QuorvantaAudioPlugin"), std::move(config));
  }

  MethodResponse call(const std::string& method, EncodableValue arguments = {}) {
    std::optional<MethodResponse> response;
    control.invokeMethod(method, std::move(arguments), [&](MethodResponse r) {
      log.push_back("reply");
      response = std::move(r);
    });
    // Events can arrive and be logged while this waits. A missing answer marks the test failed but
    // still returns a no_answer failure, so the test runs on.
    if (!spinUntil([&] { return response.has_value(); })) ADD_FAILURE() << method << ": no answer";
    return response.value_or(MethodResponse::failure({"no_answer", "", {}}));
  }
  EncodableValue ok(const std::string& method, EncodableValue arguments = {}) {
    MethodResponse r = call(method, std::move(arguments));
    EXPECT_TRUE(r.ok()) << method << ": " << r.error.code << " " << r.error.message;
    return r.value;
  }

  void listen() {
    // Drops the old subscription before the new one is made; assignment alone would build the new
    // listener while the old one still lived.
    listener.reset();
    listener = std::make_unique<engine::EventStreamListener>(
        host.appMessenger(), quorvanta_audio::kStatusChannel, [this](const engine::StreamEvent& e) {
          if (e.kind != engine::StreamEvent::Kind::event) return;
          log.push_back("event");
          events.push_back(e.value);
        });
  }
  // Waits until at least n events arrived.
  bool waitEvents(size_t n, int timeoutMs = 5000) {
    // Counts from construction, not from this call: with 3 events in hand, n = 4 waits for one
    // more.
    return spinUntil([&] { return events.size() >= n; }, timeoutMs);
  }
  // Lets queued deliveries arrive.
  void settle(int ms = 30) {
    // Runs for the full time whatever arrives, which suits checks that nothing more comes.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  std::vector<EncodableValue> eventsOf(const char* key, const char* value) const {
    std::vector<EncodableValue> out;
    for (const auto& e : events)
      if (text(e, key) == value) out.push_back(e);
    return out;
  }

  TempHome home;
  std::shared_ptr<base::VirtualClock> clock;
  // Must stay above control: members are built in the order declared, and control takes this
  // host's messenger.
  engine::PluginHost host;
  engine::MethodChannel control;
  quorvanta_audio::QuorvantaAudioPlugin* plugin = nullptr;
  // The pointers to the fakes do not own them; the factories handed ownership to the plug-in, so
  // they are valid only while it keeps them.
  FakeAudioBackend* backend = nullptr;
  FakeAudioBackend* ringtoneBackend = nullptr;
  FakeAudioEnvironment* env = nullptr;
  uint32_t mic = 0, speaker = 0;
  std::unique_ptr<engine::EventStreamListener> listener;
  std::vector<EncodableValue> events;
  std::vector<std::string> log;
};

}  // namespace qv::audio::testing
