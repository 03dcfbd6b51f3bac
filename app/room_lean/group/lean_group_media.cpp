/*
 * Carries a call's media between the link, the group keys and playback. Incoming datagrams are
 * opened by the keyring, matched to a participant by the agent, checked against the blocks and
 * played. Outgoing frames are copied into a queue by sendRange() and sealed and sent by drain() on
 * a later turn. Both paths reuse member buffers, so their contents hold only until the next frame.
 * start() binds the link before it starts the key agent, and stop() is final.
 */
#include "room_lean/group/lean_group_media.h"

#include <algorithm>

#include "room_lean/group/group_key_agent.h"
#include "room_lean/group/group_keyring.h"

namespace qv::group {

LeanGroupMedia::LeanGroupMedia(std::unique_ptr<GroupKeyAgent> agent, IsBlocked isBlocked,
                               std::unique_ptr<LeanGroupLink> link,
                               std::unique_ptr<GroupPlayback> playback,
                               std::unique_ptr<GroupKeyring> keyring, base::Clock& clock,
                               base::Scheduler& scheduler)
    : keyring_(std::move(keyring)),
      agent_(std::move(agent)),
      isBlocked_(std::move(isBlocked)),
      link_(std::move(link)),
      playback_(std::move(playback)),
      clock_(clock),
      scheduler_(scheduler) {
  queue_.reserve(kMaxInFlight);
  spare_.reserve(kMaxInFlight);
}

LeanGroupMedia::~LeanGroupMedia() = default;

QCoro::Task<bool> LeanGroupMedia::start(std::vector<std::string> roster) {
  if (started_ || stopped_) co_return false;  // a media is started once
  started_ = true;
  auto alive = guard_.token();
  // Subscribed before connecting, so that no datagram is missed once the link is bound.
  inboundSub_ = link_->inbound().subscribe([this](const GroupInbound& in) { handle(in); });
  auto connecting = link_->connect();
  const bool bound = co_await std::move(connecting);
  // The token is checked before any member is read, because the object may be gone after the wait.
  if (!alive || !bound || stopped_) co_return false;
  auto starting = agent_->start(std::move(roster));
  co_await std::move(starting);
  co_return alive && !stopped_ && agent_->started();
}

void LeanGroupMedia::handle(const GroupInbound& in) {
  if (stopped_) return;
  const auto header = keyring_->openInto(in.payload(), opened_);
  if (!header) {
    // Malformed frames and the client's own are dropped without being counted.
    switch (keyring_->lastError().value_or(GroupOpenError::malformed)) {
      case GroupOpenError::noKey:
        ++counters_.noKey;
        break;
      case GroupOpenError::badTag:
        ++counters_.badTag;
        break;
      case GroupOpenError::replay:
        ++counters_.replay;
        break;
      case GroupOpenError::denied:
        ++counters_.dropped;
        break;
      case GroupOpenError::malformed:
      case GroupOpenError::ownFrame:
        break;
    }
    return;
  }
  // The frame opened correctly, but its slot may belong to nobody the agent knows.
  const auto sender = agent_->participantOf(header->sender);
  if (!sender) {
    ++counters_.unmatched;
    return;
  }
  // The keyring denies by slot, so a peer that had none when it was blocked is caught here by its
  // id.
  if (blocked_.count(*sender) || (isBlocked_ && isBlocked_(*sender))) {
    ++counters_.dropped;
    return;
  }
  const int64_t t = now();
  lastHeard_[*sender] = t;
  // Any accepted frame counts as heard, but only the level marks a speaker. The header's voiced
  // flag alone affects just the frame passed to playback.
  const bool levelVoiced = AudioLevel::voicedIn(header->level);
  if (levelVoiced) lastSpoke_[*sender] = t;
  ++counters_.received;
  frame_.frameNumber = header->tick;
  frame_.bytes = opened_.data();
  frame_.length = opened_.size();
  frame_.voiced = header->voiced || levelVoiced;
  frame_.frameMs = header->fortyMs ? 40 : 20;
  frame_.kind = room_media::LeanInboundFrame::kindOf(opened_.size());
  playback_->play(*sender, frame_);
  frame_.bytes = nullptr;  // borrowed only during the call
}

bool LeanGroupMedia::sendRange(int64_t tick, std::span<const uint8_t> bytes, size_t offset,
                               size_t length, int frameMs, bool voiced) {
  if (!active()) return false;
  // The offset is checked first, so the subtraction cannot wrap. With 100 bytes and offset 90, a
  // length of 20 is refused because only 10 remain.
  if (offset > bytes.size() || length > bytes.size() - offset ||
      length + GroupHeader::kMinFrame > GroupHeader::kMaxFrame) {
    ++counters_.sendDropped;  // a range the receivers could never open
    return false;
  }
  if (static_cast<int>(queue_.size()) >= kMaxInFlight) {
    ++counters_.sendDropped;
    return false;
  }
  Outgoing out;
  // A used entry brings its media buffer along, which saves an allocation when the bytes fit.
  if (!spare_.empty()) {
    out = std::move(spare_.back());
    spare_.pop_back();
  }
  const auto range = bytes.subspan(offset, length);
  out.tick = tick;
  out.media.assign(range.begin(), range.end());
  // The level is estimated from the duration, the encoded size and the voiced flag; no samples are
  // decoded.
  out.level = level_.estimate(frameMs, length, voiced);
  out.fortyMs = frameMs == 40;
  out.voiced = voiced;
  queue_.push_back(std::move(out));
  // Frames that arrive while the timer is active join the same batch. The result true therefore
  // means queued, not sent.
  if (!drainTimer_.active()) {
    auto alive = guard_.token();
    drainTimer_ = scheduler_.after(base::Millis(0), [this, alive] {
      if (alive) drain();
    });
  }
  return true;
}

void LeanGroupMedia::drain() {
  // In queue order, so ticks reach the keyring in the order they came.
  std::vector<Outgoing> batch;
  // The loop works on its own batch, so a frame queued meanwhile cannot disturb it. The swap
  // leaves queue_ without capacity, hence the new reserve.
  batch.swap(queue_);
  queue_.reserve(kMaxInFlight);
  for (auto& out : batch) {
    // Asked again for each frame, because the link or the sending key may have been lost since it
    // was queued.
    if (active()) {
      try {
        keyring_->sealInto(out.level, out.fortyMs, out.media, out.voiced, out.tick, sealed_);
        if (link_->sendPayload(sealed_)) {
          ++counters_.sent;
        } else {
          ++counters_.sendDropped;
        }
      } catch (const GroupStateError&) {
        ++counters_.sendDropped;
      }
    }
    // Entries return to the pool whether they were sent or not, up to the queue limit.
    if (spare_.size() < static_cast<size_t>(kMaxInFlight)) spare_.push_back(std::move(out));
  }
}

bool LeanGroupMedia::heard(const std::string& participant) const {
  auto it = lastHeard_.find(participant);
  return it != lastHeard_.end() && now() - it->second <= kHeardMs;
}

std::set<std::string> LeanGroupMedia::speakers() const {
  std::set<std::string> out;
  const int64_t t = now();
  for (const auto& [id, at] : lastSpoke_) {
    if (t - at <= kSpeakingMs) out.insert(id);
  }
  return out;
}

bool LeanGroupMedia::active() const {
  // A bound link is not enough: without a sending epoch there is no key to seal with.
  return !stopped_ && link_->state() == GroupLinkState::bound && keyring_->sendEpoch().has_value();
}

void LeanGroupMedia::pin() {
  uint32_t mask = 0;
  for (const auto& id : pinned_) {
    // Each slot is one bit, so slots 0 and 3 give 1 + 8 = 9. An id without a slot adds nothing.
    if (auto slot = agent_->slotOf(id)) mask |= 1u << *slot;
  }
  link_->setPins(mask);
}

QCoro::Task<> LeanGroupMedia::onRoster(std::vector<std::string> ids) {
  if (stopped_) co_return;
  const std::set<std::string> present(ids.begin(), ids.end());
  // Collected first, because erasing during the loops would invalidate their iterators. The set
  // also makes playback hear of each departure once, even if the id is in both maps.
  std::set<std::string> gone;
  for (const auto* map : {&lastHeard_, &lastSpoke_}) {
    for (const auto& [id, at] : *map) {
      if (!present.count(id)) gone.insert(id);
    }
  }
  for (const auto& id : gone) {
    lastHeard_.erase(id);
    lastSpoke_.erase(id);
    playback_->gone(id);
  }
  auto updating = agent_->onRoster(std::move(ids));
  co_await std::move(updating);
}

QCoro::Task<> LeanGroupMedia::onGk(std::string participant, std::string text) {
  if (stopped_) co_return;
  auto handling = agent_->onMessage(std::move(participant), std::move(text));
  co_await std::move(handling);
}

QCoro::Task<> LeanGroupMedia::blockPeer(std::string participant) {
  // The local block takes full effect before the first suspension; only the agent's exclusion is
  // waited for.
  blocked_.insert(participant);
  if (auto slot = agent_->slotOf(participant)) keyring_->deny(*slot);
  lastHeard_.erase(participant);
  lastSpoke_.erase(participant);
  playback_->gone(participant);
  auto excluding = agent_->exclude(std::move(participant));
  co_await std::move(excluding);
}

QCoro::Task<> LeanGroupMedia::unblockPeer(std::string participant) {
  // Lifts only the local block; a peer that isBlocked_ reports is still dropped in handle().
  blocked_.erase(participant);
  if (auto slot = agent_->slotOf(participant)) keyring_->allow(*slot);
  auto including = agent_->include(std::move(participant));
  co_await std::move(including);
}

QCoro::Task<> LeanGroupMedia::tick() {
  if (stopped_) co_return;
  auto ticking = agent_->tick();
  co_await std::move(ticking);
}

QCoro::Task<> LeanGroupMedia::masterChanged() {
  if (stopped_) co_return;
  auto changing = agent_->masterChanged();
  co_await std::move(changing);
}

QCoro::Task<> LeanGroupMedia::stop() {
  if (stopped_) co_return;
  // Set first, so that a start() still waiting on the link or the agent returns false when it
  // resumes.
  stopped_ = true;
  inboundSub_.cancel();
  drainTimer_.cancel();
  queue_.clear();
  for (const auto& [id, at] : lastHeard_) playback_->gone(id);
  lastHeard_.clear();
  lastSpoke_.clear();
  // The keys are cleared before waiting for the link to close, so they do not depend on how long
  // that takes.
  keyring_->clear();
  auto closing = link_->close();
  co_await std::move(closing);
}

}  // namespace qv::group
