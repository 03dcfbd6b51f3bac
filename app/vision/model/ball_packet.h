#pragma once
// One sample of the tracking output and its Open Sound Control form.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::tracking {

struct BallPacket {
  std::int64_t seq = -1;
  double t = 0;  // wall clock, ms since the Unix epoch
  bool active = false;
  double pos = 0;              // along the stroke, 0..1
  double amp = 0;              // 0..1
  double speed = 0;            // normalised
  std::optional<double> freq;  // Hz; none when the tracker gives none

  // "BallPacket(7 active pos 0.50 amp 0.25 speed 1.00 freq --)"
  std::string toString() const;

  friend bool operator==(const BallPacket&, const BallPacket&) = default;
};

inline constexpr const char* kOscAddress = "/quorvanta/ball";

// An integer goes out as its low 32 bits ("i"), anything else as a 32-bit
// float ("f"); both big-endian.
using OscArgument = std::variant<std::int64_t, double>;

// OSC 1.0 message to kOscAddress with one argument per value.
std::vector<std::uint8_t> encodeOsc(const std::vector<OscArgument>& arguments);
// The 48-byte message ",iffffi": active, pos, amp, speed, freq or 0, and
// the low 31 bits of seq.
std::vector<std::uint8_t> encodeBallOsc(const BallPacket& packet);

}  // namespace qv::tracking
