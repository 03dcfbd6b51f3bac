// The seven toy signalling kinds and their bodies: the kind table with its
// limits, the writers of grant, control, pattern, ball and status bodies and
// their readers. Pure values, no Qt. Readers throw toys::ToyFormatError
// (the body is then ignored whole); the ball reader gives none instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "toys/core/remote_command.h"
#include "toys/core/toy_model.h"
#include "toys/core/toy_status.h"

namespace qv::toys_ui {

using WireJson = nlohmann::ordered_json;

inline constexpr std::string_view kToyStatus = "TOY_STATUS";
inline constexpr std::string_view kToyGrant = "TOY_GRANT";
inline constexpr std::string_view kToyCtrl = "TOY_CTRL";
inline constexpr std::string_view kToyPattern = "TOY_PATTERN";
inline constexpr std::string_view kToyHello = "TOY_HELLO";
inline constexpr std::string_view kToyBall = "TOY_BALL";
inline constexpr std::string_view kToyStop = "TOY_STOP";

inline constexpr std::size_t kMaxCommandsPerBody = 32;
inline constexpr std::size_t kMaxStatusEntries = 16;
inline constexpr std::size_t kMaxStatusKinds = 32;
inline constexpr std::size_t kMaxStatusSensors = 16;
inline constexpr std::size_t kMaxStatusIdUnits = 128;
inline constexpr std::size_t kStatusMaxBytes = 4096;

// One kind as the signalling service registers it (the module turns it into
// the host's own type, which this layer cannot see).
struct ToyKindSpec {
  std::string name;
  double ratePerSecond = 1;
  int burst = 1;
  std::size_t maxBytes = 0;
  bool consent = false;
  bool lossy = false;
  bool always = false;
  std::function<bool(const WireJson& body)> validate;
};

// "TOY_STATUS".
ToyKindSpec statusKindSpec();
// "TOY_GRANT" to "TOY_STOP", in registration order.
std::vector<ToyKindSpec> controlSignalingKinds();

// "v" is the JSON integer 1 (a double 1.0 is not).
bool isVersion1(const WireJson& body);

// modes: in the order given (repeats written once); none leaves "modes" out.
WireJson grantPayload(std::string_view op,
                      const std::optional<std::vector<toys::ControlMode>>& modes, bool callWide);
WireJson controlPayload(const std::vector<toys::ControlCommand>& commands);
std::vector<toys::ControlCommand> parseControl(const WireJson& body);
// A grantOffer, grantAccept or grantRevoke command.
toys::RemoteCommand parseGrant(const WireJson& body);

struct PatternParams {
  bool on = false;
  std::string kind;
  double speed = 0;
  double level = 0;
  std::int64_t seq = 0;

  WireJson toJson() const;
  static PatternParams parse(const WireJson& body);
  bool operator==(const PatternParams&) const = default;
};

// Four decimals, halves away from zero.
double roundBallValue(double x) noexcept;

struct BallSample {
  std::int64_t seq = 0;
  bool active = false;
  double pos = 0;
  double amp = 0;
  double speed = 0;
  std::optional<double> freq;

  WireJson toJson() const;
  static std::optional<BallSample> parse(const WireJson& body);
  // The drive level 0..1 of an actuator of that kind.
  double valueFor(toys::ToyFeatureKind kind) const noexcept;
  bool operator==(const BallSample&) const = default;
};

// The status list as receivers accept it: entries with ids of 1..128 units,
// at most 16 of them with at most 32 kinds and 16 sensors each, fitted
// (labels, then sensors) and then cut from the end until the body fits its
// 4096 bytes.
std::vector<toys::ToyStatusEntry> fitStatusForWire(const std::vector<toys::ToyStatusEntry>& list);
WireJson statusPayload(const std::vector<toys::ToyStatusEntry>& list);
std::vector<toys::ToyStatusEntry> parseStatus(const WireJson& body);
// The UTF-8 length of the body's compact JSON text (invalid UTF-8 replaced).
std::size_t wireBytes(const WireJson& body);

}  // namespace qv::toys_ui
