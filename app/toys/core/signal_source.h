// Named signal values in -1..1, each stamped with the time it was set. The
// mixer reads them through mappings; a value older than the source's stale
// limit reads as absent, so a source that stops updating falls silent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toys/core/mapping.h"
#include "toys/core/ordered_map.h"
#include "toys/core/pattern.h"
#include "toys/core/toy_clock.h"

namespace qv::toys {

enum class SourceKind { manual, pattern, audio, remote, voice, video, sensor };
template <>
struct EnumInfo<SourceKind> {
  static constexpr std::string_view type = "SourceKind";
  static constexpr std::array<std::string_view, 7> names = {"manual", "pattern", "audio", "remote",
                                                            "voice",  "video",   "sensor"};
};

struct SourceDefaults {
  int priority;
  BlendMode blend;
  std::optional<Micros> staleAfter;  // none: never stale
};
SourceDefaults defaultsOf(SourceKind kind) noexcept;

// A duration of d ms travels as d / 10000 clamped to 0..1 (10 s at most).
double durationToSignal(int durationMs) noexcept;
int durationFromSignal(double value) noexcept;

class SignalSource {
 public:
  // Without staleAfter the kind's default applies.
  SignalSource(Clock clock, std::string id, SourceKind kind,
               std::optional<std::optional<Micros>> staleAfter = std::nullopt);
  virtual ~SignalSource() = default;
  SignalSource(const SignalSource&) = delete;
  SignalSource& operator=(const SignalSource&) = delete;

  const std::string& id() const noexcept { return id_; }
  SourceKind kind() const noexcept { return kind_; }
  int priority() const noexcept { return priority_; }
  BlendMode blend() const noexcept { return blend_; }
  const std::optional<Micros>& staleAfter() const noexcept { return staleAfter_; }
  bool enabled() const noexcept { return enabled_; }
  // A disabled source reads as absent everywhere.
  void setEnabled(bool enabled) noexcept { enabled_ = enabled; }

  // Stores the value clamped to -1..1 (or none) with the time; a
  // not-a-number value changes nothing.
  void set(const std::string& key, std::optional<double> value);
  // Registers a key without a value (the automatic mapper sees it).
  void declare(const std::string& key);
  // Nothing when disabled, missing, without a value or stale.
  std::optional<double> read(const std::string& key) const;
  // Every key keeps its place but loses its value.
  void clear();
  // Drops keys entirely (a peer's list shrank).
  void removeKeys(const std::vector<std::string>& keys);
  // The declared and set keys, in insertion order.
  std::vector<std::string> keys() const { return values_.keys(); }
  bool has(const std::string& key) const { return values_.contains(key); }

  // Called by the mixer every tick.
  virtual void tick() {}

 protected:
  Micros now() const { return clock_(); }
  const Clock& clock() const noexcept { return clock_; }

 private:
  struct Value {
    std::optional<double> value;
    Micros at{0};
  };
  Clock clock_;
  std::string id_;
  SourceKind kind_;
  int priority_;
  BlendMode blend_;
  std::optional<Micros> staleAfter_;
  bool enabled_ = true;
  OrderedMap<std::string, Value> values_;
};

// The user's own levels: one key per actuator ("device/feature"), and
// ".dur" beside it for a linear actuator's move time.
class ManualSource final : public SignalSource {
 public:
  explicit ManualSource(Clock clock);
  void setActuator(const ActuatorRef& actuator, std::optional<double> value);
  void setLinear(const ActuatorRef& actuator, int durationMs, double position);
};

// Plays one pattern under "value", or "stroke" (with "stroke.dur") while a
// stroke pattern runs.
class PatternSource final : public SignalSource {
 public:
  explicit PatternSource(Clock clock, std::string id = "pattern");
  void start(Pattern pattern);
  void stop();
  void tick() override;
  const Pattern& pattern() const noexcept { return pattern_; }
  bool running() const noexcept { return startedAt_.has_value(); }
  std::string signalName() const { return isStroke(pattern_) ? "stroke" : "value"; }

 private:
  void declareKeys();
  Pattern pattern_ = ConstantPattern{0};
  std::optional<Micros> startedAt_;
};

// The voice level above a small gate, under "level".
class VoiceControlSource final : public SignalSource {
 public:
  static constexpr double kGate = 0.05;
  explicit VoiceControlSource(Clock clock);
  void update(double level);
};

struct AudioBands {
  double energy = 0;
  double low = 0;
  double mid = 0;
  double high = 0;
};

class AudioAnalysisSource final : public SignalSource {
 public:
  explicit AudioAnalysisSource(Clock clock);
  void update(const AudioBands& bands);
};

// A peer's control values ("remote:call" or "remote:" + peer id); the
// remote-control receiver writes them.
class RemoteSource final : public SignalSource {
 public:
  RemoteSource(Clock clock, std::string id);
};

// The sensor values a peer shares, "sensor.remote." + peer id, stale
// after 2 s.
class RemoteSensorSource final : public SignalSource {
 public:
  RemoteSensorSource(Clock clock, const std::string& peerId);
};

// The control value a ball-tracking sample gives an actuator of the kind.
double videoBallValue(ToyFeatureKind kind, bool active, double amp, double pos,
                      double speed) noexcept;

}  // namespace qv::toys
