#pragma once
// What a cook screen runs on: its clocks, the scheduler of its frame
// ticker, the cue player and the system sounds. The product's is on the Qt
// loop and the real clocks; tests give virtual time, a manual ticker and
// an engine without a device.
#include <cstdint>
#include <optional>

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base

namespace qv::games {
class SystemSounds;
}

namespace qv::games::cook {

class CookAudioUsers;

struct CookScreenEnv {
  const base::Clock* clock = nullptr;
  base::Scheduler* scheduler = nullptr;
  CookAudioUsers* audio = nullptr;
  SystemSounds* system = nullptr;
  // Frames only come from FrameTicker::tickAt.
  bool manualFrames = false;
  // Every new run gets this seed instead of the time's (tools and tests).
  std::optional<std::int64_t> seed;

  // The real clocks, the Qt loop and the process's cue player.
  static CookScreenEnv product();
};

}  // namespace qv::games::cook
