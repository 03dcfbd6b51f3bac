/*
 * Registers the plug-in through its C entry point in two PluginHost objects of one process and
 * talks to it over the named channels, as an application would. The environment is set first so
 * that no sound server can be reached, then both hosts are asked the same questions while both are
 * alive. Replies and events are delivered by the Qt event loop, so each wait has to keep
 * processing events.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <optional>

#include "base/testing/temp_home.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/plugin_host.h"
#include "exports/quorvanta_audio_plugin_c_api.h"

namespace {

using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodResponse;

// Sends one call without arguments and pumps the event loop in slices of at most 5 ms until the
// reply lands in the optional. After 5 seconds it gives up and returns a no_answer error, so a
// lost reply fails an expectation instead of hanging the run.
MethodResponse call(qv::engine::PluginHost& host, const std::string& method) {
  qv::engine::MethodChannel channel(host.appMessenger(), "quorvanta_audio/control");
  std::optional<MethodResponse> response;
  channel.invokeMethod(method, {}, [&](MethodResponse r) { response = std::move(r); });
  QElapsedTimer t;
  t.start();
  while (!response && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return response.value_or(MethodResponse::failure({"no_answer", "", {}}));
}

// The shipped library as the runner registers it, here without a sound
// server: it registers all the same, twice in one process, and its opens
// fail with the no-device sentence.
TEST(AudioPluginLibrary, RegistersWithoutASoundServerAndASecondTime) {
  // Both variables must be in place before the first registration, because libpulse takes its
  // server and its client settings from them.
  setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
  // Declared outside the inner block so that the folder outlives both hosts and can still be
  // examined after they are gone.
  TempHome home;
  {
    qv::engine::PluginHost first;
    QuorvantaAudioPluginRegisterWithRegistrar(first.registrarForPlugin("QuorvantaAudioPlugin"));
    qv::engine::PluginHost second;
    QuorvantaAudioPluginRegisterWithRegistrar(second.registrarForPlugin("QuorvantaAudioPlugin"));
    for (auto* host : {&first, &second}) {
      EXPECT_EQ(call(*host, "getOutputGain").value, EncodableValue(1.0));
      const MethodResponse r = call(*host, "startPlayback");
      EXPECT_EQ(r.error.code, "audio_start_failed");
      EXPECT_EQ(r.error.message,
                "No default audio device is available for the requested direction.");
      EXPECT_EQ(call(*host, "enumerateDevices").kind, MethodResponse::Kind::error);
    }
    std::optional<EncodableValue> status;
    // The listener is attached after the opens have failed, so the failed state has to reach a
    // listener that comes late.
    qv::engine::EventStreamListener listener(
        second.appMessenger(), "quorvanta_audio/status",
        [&](const qv::engine::StreamEvent& e) { status = e.value; });
    QElapsedTimer t;
    t.start();
    while (!status && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(status.has_value());
    const auto* map = status->get<EncodableMap>();
    ASSERT_NE(map, nullptr);
    // The failed start is what the status shows until the next good open.
    EXPECT_EQ(*qv::engine::findKey(*map, "state"), EncodableValue("failed"));
    EXPECT_EQ(*qv::engine::findKey(*map, "message"),
              EncodableValue("No default audio device is available for the requested direction."));
  }
  EXPECT_TRUE(std::filesystem::is_directory(home.data() / "Quorvanta" / "Audio"));
  // The environment belongs to the whole process, so later tests would inherit these values.
  unsetenv("PULSE_SERVER");
  unsetenv("PULSE_CLIENTCONFIG");
}

}  // namespace
