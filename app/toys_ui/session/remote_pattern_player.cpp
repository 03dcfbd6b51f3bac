/*
 * Turns a peer's pattern packets into one running source in the engine's mixer. Each packet passes
 * the sequence check first, then either stops the source, refreshes its time stamp or restarts it
 * with new parameters. Disposal is final: later packets are refused.
 */
#include "toys_ui/session/remote_pattern_player.h"

#include "toys_ui/wire/target_blender.h"

namespace qv::toys_ui {

RemotePatternPlayer::RemotePatternPlayer(toys::Hapticore& engine, const std::string& playerId)
    : engine_(engine),
      source_(std::make_shared<toys::PatternSource>(engine.clock(), "rpat:" + playerId)) {
  engine_.mixer().addSource(source_);
}

bool RemotePatternPlayer::apply(const PatternParams& params, const std::function<void()>& remap,
                                const std::string& sender) {
  if (disposed_) return false;
  const auto last = lastSeq_.find(sender);
  if (last != lastSeq_.end() && last->second >= params.seq) return false;
  // Recorded before the on/off check, so an off packet counts too: after an off with number 6, a
  // late on with number 5 cannot restart the pattern.
  lastSeq_[sender] = params.seq;
  if (!params.on) {
    stop();
    return true;
  }
  // A NaN never equals itself, so it counts as a change.
  const bool changed = !current_ || current_->kind != params.kind ||
                       !(current_->speed == params.speed) || !(current_->level == params.level);
  // Unchanged repeats also move this time forward, although they leave the running pattern's phase
  // alone.
  lastApplied_ = engine_.clock()();
  if (!changed && source_->running()) return true;
  // An unknown kind plays as a constant, and so does a kind for which no pattern is built.
  const ToyPatternKind kind =
      toys::tryParse<ToyPatternKind>(params.kind).value_or(ToyPatternKind::constant);
  const auto pattern = buildToyPattern(kind, params.speed, params.level);
  source_->start(pattern.value_or(toys::ConstantPattern{params.level}));
  current_ = params;
  if (remap) remap();
  return true;
}

void RemotePatternPlayer::stop() {
  source_->stop();
  current_.reset();
}

void RemotePatternPlayer::dispose() {
  if (disposed_) return;
  disposed_ = true;
  stop();
  engine_.mixer().removeSource(source_->id());
}

}  // namespace qv::toys_ui
