// Plays the patterns a peer sends on the local toys through a pattern
// source of its own ("rpat:" + player id): a repeated packet only keeps the
// pattern alive, a changed one restarts it at t = 0, an old sequence number
// is ignored (per sender, so a shared player serves several peers).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "toys/core/signal_source.h"
#include "toys/engine/hapticore.h"
#include "toys_ui/wire/control_wire.h"

namespace qv::toys_ui {

class RemotePatternPlayer {
 public:
  // Registers the pattern source in the engine's mixer.
  RemotePatternPlayer(toys::Hapticore& engine, const std::string& playerId);
  RemotePatternPlayer(const RemotePatternPlayer&) = delete;
  RemotePatternPlayer& operator=(const RemotePatternPlayer&) = delete;

  // False when the parameters are stale and were ignored.
  bool apply(const PatternParams& params, const std::function<void()>& remap,
             const std::string& sender = {});
  void stop();
  // Takes the source out of the mixer for good.
  void dispose();

  bool playing() const noexcept { return source_->running(); }
  toys::Micros lastApplied() const noexcept { return lastApplied_; }
  const std::optional<PatternParams>& current() const noexcept { return current_; }
  const std::string& sourceId() const noexcept { return source_->id(); }

 private:
  toys::Hapticore& engine_;
  std::shared_ptr<toys::PatternSource> source_;
  std::optional<PatternParams> current_;
  toys::Micros lastApplied_{0};
  std::map<std::string, std::int64_t> lastSeq_;
  bool disposed_ = false;
};

}  // namespace qv::toys_ui
