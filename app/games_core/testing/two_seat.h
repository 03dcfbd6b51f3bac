#pragma once
// A two-seat table for scripted game tests: one real session made through
// its definition on virtual time, driven the way the games controller
// drives it. Actions travel as JSON text and are dropped above 2,048
// characters; an exception from the session counts as a refusal "error";
// every view a seat would be sent must encode as UTF-8 JSON within
// 16,384 bytes. Failures are reported through GoogleTest.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "games_core/game_definition.h"

namespace qv::games::testing {

inline constexpr std::size_t kMaxActionChars = 2048;  // UTF-16 units
inline constexpr std::size_t kMaxStateBytes = 16384;

// Seat 0 and 1 are the players; kOutsiderSeat is someone else on the call.
inline constexpr int kOutsiderSeat = -1;

struct SeatStep {
  int seat;
  std::string type;
  std::string data;  // JSON text of the action's data
  ActionResult expect;
};

class TwoSeatTable {
 public:
  explicit TwoSeatTable(const GameDefinition& definition, std::int64_t seed = 1,
                        Json setup = Json::object(),
                        std::vector<std::string> players = {"alice", "bob"});
  // The session holds the table's clock.
  TwoSeatTable(const TwoSeatTable&) = delete;
  TwoSeatTable& operator=(const TwoSeatTable&) = delete;

  const std::string& id(int seat) const;
  GameSession& session() { return *session_; }
  const GameSession& session() const { return *session_; }
  base::VirtualClock& clock() { return clock_; }

  // None when the action's text is too long to be sent.
  std::optional<ActionResult> send(int seat, const std::string& type,
                                   const std::string& dataJson = "{}");
  std::optional<ActionResult> sendText(int seat, const std::string& actionJson);
  // Runs the turn timer out and calls onTimeout, as the controller does.
  ActionResult expire();
  ActionResult timeout();
  void advance(std::chrono::milliseconds by) { clock_.advance(by); }

  // What the seat is sent, decoded from its text.
  Json view(int seat) const;
  Json snapshot() const;
  // Adopts the stored game: a seed-0 session restored from the snapshot's
  // text replaces this one. False (with a failure) when restore throws.
  bool reload();
  // Bytes of the largest view text seen so far.
  std::size_t largestView() const noexcept { return largestView_; }

  // Snapshot and view keys a refusal may change (see ConformanceCase).
  void setRefusalKeys(std::vector<std::string> keys) { refusalKeys_ = std::move(keys); }
  // Each step's result must match; a refusal must change nothing else.
  void play(const std::vector<SeatStep>& steps, const std::string& label = "");

 private:
  ActionResult guarded(const std::function<ActionResult()>& step);
  void checkViews();

  const GameDefinition& definition_;
  Json setup_;
  std::vector<std::string> players_;
  std::string outsider_ = "mallory";
  base::VirtualClock clock_;
  std::unique_ptr<GameSession> session_;
  std::size_t largestView_ = 0;
  std::vector<std::string> refusalKeys_;
};

// Readable results in failure messages.
std::string describe(const ActionResult& r);

}  // namespace qv::games::testing
