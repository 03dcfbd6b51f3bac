#pragma once
// The decision side of racing a QUIC carrier against a WebSocket carrier:
// QUIC starts first, the WebSocket after a head start or as soon as QUIC
// fails, and the first welcome wins. The connection owns the timers and
// carries out the actions; the racer only decides. Main loop only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "lean/quic/winner_cache.h"

namespace qv::lean {

enum class RaceAction {
  startQuic,
  startWebSocket,
  cancelQuic,
  cancelWebSocket,
  quicWins,
  webSocketWins,
  failed
};
enum class RacePlan { race, webSocketOnly };

const char* toString(RaceAction action) noexcept;

// Three times the QUIC round-trip time, within 300 ms to 1 s; 300 ms unknown.
std::chrono::milliseconds webSocketDelay(std::optional<std::chrono::microseconds> quicRtt);

class Racer {
 public:
  using Actions = std::vector<RaceAction>;
  struct Start {
    RacePlan plan;
    Actions actions;
  };

  // Both must outlive the racer.
  Racer(const base::Clock& clock, WinnerCache& cache) : clock_(clock), cache_(cache) {}

  Start start(std::string key, std::optional<std::chrono::microseconds> quicRtt);
  // Monotonic milliseconds at which the WebSocket's head start ends, while
  // it matters.
  std::optional<int64_t> deadline() const;
  Actions tick();
  Actions failed(Carrier carrier);
  Actions welcome(Carrier carrier);

 private:
  enum class State { idle, racing, decided, failed };

  const base::Clock& clock_;
  WinnerCache& cache_;
  State state_ = State::idle;
  std::string key_;
  int64_t startedAt_ = 0;
  std::chrono::milliseconds wsDelay_{300};
  bool quicRunning_ = false;
  bool wsStarted_ = false;
  bool wsFailed_ = false;
};

}  // namespace qv::lean
