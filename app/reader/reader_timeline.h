// The broadcast reader's view of a live room: the live maps of the room
// chat transport (JSON objects: "snapshot" and "reader" messages) become
// snapshots of the line current at the server's present time, its words,
// the running fireworks show, the reactions and the visualizer setting.
// Lines announced for later wait until they are due; one timer wakes the
// timeline at the next moment something falls due.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"

namespace qv::reader {

enum class ReaderSource { idle, script, speech };

struct SpokenWord {
  std::string id;
  std::string text;
  std::int64_t at = 0;  // server time, ms
  bool operator==(const SpokenWord&) const = default;

  static std::optional<SpokenWord> fromJson(const nlohmann::json& value);
};

struct ReaderLine {
  ReaderSource source = ReaderSource::idle;
  std::string text;
  std::string lineId;
  std::vector<SpokenWord> words;
  std::int64_t revision = 0;
  std::optional<std::int64_t> displayAt;
  bool operator==(const ReaderLine&) const = default;

  static ReaderLine idle();
  static ReaderLine fromJson(const nlohmann::json& value);
};

struct ReaderShow {
  std::int64_t id = 0;
  std::int64_t seed = 0;
  std::int64_t startedAt = 0;
  std::int64_t endsAt = 0;
  double duration = 0;
  bool operator==(const ReaderShow&) const = default;

  static std::optional<ReaderShow> fromJson(const nlohmann::json& value);
};

struct ReaderReaction {
  std::int64_t id = 0;
  std::int64_t at = 0;
  double x = 0;  // fractions of the stage
  double y = 0;
  std::int64_t seed = 0;
  std::optional<std::string> clientId;
  bool operator==(const ReaderReaction&) const = default;

  static std::optional<ReaderReaction> fromJson(const nlohmann::json& value);
};

struct RoomReaderSnapshot {
  ReaderLine line;
  std::string epoch;
  std::int64_t now = 0;
  bool visualizerEnabled = true;
  std::optional<ReaderShow> show;
  std::vector<ReaderReaction> reactions;
  bool operator==(const RoomReaderSnapshot&) const = default;
};

class ReaderTimeline {
 public:
  static constexpr std::size_t kMaxPending = 150;
  using Callback = std::function<void(const RoomReaderSnapshot&)>;

  // The clock's wall time is the local clock; both outlive the timeline.
  ReaderTimeline(Callback onSnapshot, const base::Clock& clock, base::Scheduler& scheduler);

  void receiveMessage(const nlohmann::json& message);
  // The local clock plus the last learnt offset.
  std::int64_t serverNow() const { return clock_.nowMs() + offsetMs_; }
  const std::optional<RoomReaderSnapshot>& latest() const { return latest_; }
  std::size_t pendingCount() const { return pending_.size(); }

  // Back to the start, except for the clock offset.
  void reset();
  void dispose();

 private:
  void process(nlohmann::json message);
  void accept(ReaderLine line);

  Callback onSnapshot_;
  const base::Clock& clock_;
  base::Scheduler& scheduler_;
  std::string epoch_;
  std::int64_t lastRevision_ = 0;
  std::int64_t offsetMs_ = 0;
  std::vector<ReaderLine> pending_;
  ReaderLine current_ = ReaderLine::idle();
  std::optional<nlohmann::json> last_;
  base::TimerHandle timer_;
  bool disposed_ = false;
  std::optional<RoomReaderSnapshot> latest_;
};

}  // namespace qv::reader
