#pragma once
// Runs the voice core's software echo canceller only when the far end can
// reach the microphone through the air: the user wants it, the output is a
// loudspeaker and a call is capturing. Also reads back the core's echo
// protection for the feedback guard.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/change_notifier.h"
#include "audio/native_library.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "engine/encodable_value.h"

namespace qv::audio {

class PlatformVoiceProcessing;

struct SelfEchoReadout {
  double corr = 0;
  int ducks = 0;
  int lagMs = 0;
  double loopGain = 0;
  bool operator==(const SelfEchoReadout&) const = default;
};

struct SendGateReadout {
  int closes = 0;
  bool open = false;
  int opens = 0;
  int reductions = 0;
  bool operator==(const SendGateReadout&) const = default;
};

struct AecStatusReadout {
  int ceilingDb = 0;
  double coherence = 0;
  int engaged = 0;
  double erleDb = 0;
  int guardEvents = 0;
  bool howlActive = false;
  int toggles = 0;
  bool operator==(const AecStatusReadout&) const = default;

  // Bit 0 howl, bits 1-16 guard events, 17-23 toggles, 24-29 the ceiling
  // in dB below zero.
  static void unpack(std::int32_t word, AecStatusReadout& into);
};

class AecRoutePolicy : public ChangeNotifier {
 public:
  using RouteQuery = std::function<QCoro::Task<std::optional<engine::EncodableMap>>()>;
  using DebugSink = std::function<void(std::string_view line)>;

  explicit AecRoutePolicy(AudioLibraryOpener open = openQuorvantaAudioLibrary);
  static AecRoutePolicy& instance();

  bool userEnabled() const { return userEnabled_; }
  bool loudspeaker() const { return loudspeaker_; }
  bool callRunning() const { return callRunning_; }
  int appliedMode() const { return appliedMode_; }
  // 1 when the user wants it, the route is a loudspeaker and a call runs.
  int desiredMode() const;
  // "software" while the canceller is wanted on, else "off".
  std::string path() const;

  // Follows the echo-cancellation setting from now on; once per process.
  void bind(PlatformVoiceProcessing& platformVoice);
  // Re-reads the route when the call flag changed or the profile is not
  // speech; an omitted callRunning keeps the stored one.
  void update(std::optional<bool> callRunning, std::optional<bool> speechProfile = std::nullopt);
  QCoro::Task<void> refreshRoute();
  // True when the voice core holds the desired mode afterwards.
  bool apply();

  void setRouteQuery(RouteQuery query) { routeQuery_ = std::move(query); }
  // Where the one line per mode change goes (standard error by default).
  void setDebugSink(DebugSink sink) { debug_ = std::move(sink); }

  std::optional<SelfEchoReadout> readSelfEcho() const;
  std::optional<SendGateReadout> readSendGate() const;
  std::optional<AecStatusReadout> readStatus() const;

 private:
  std::shared_ptr<NativeLibrary> openFresh() const;

  AudioLibraryOpener open_;
  bool userEnabled_ = true;
  bool loudspeaker_ = false;
  bool callRunning_ = false;
  bool speechProfile_ = true;
  int appliedMode_ = 0;
  std::int32_t (*setter_)(std::uint32_t) = nullptr;
  std::shared_ptr<NativeLibrary> setterLibrary_;
  bool bindingTried_ = false;
  RouteQuery routeQuery_;
  bool bound_ = false;
  int loggedMode_ = 0;
  DebugSink debug_;
  base::Subscription platformVoiceChanges_;
  base::LifetimeGuard alive_;
};

}  // namespace qv::audio
