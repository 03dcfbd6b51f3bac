// The call media engine's server-forwarded group: when to ask for a seat,
// building and dropping the group leg, its 250 ms watch, and the live
// room's profile.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/detached_task.h"
#include "lean/lean_device_key.h"
#include "net/relay_types.h"
#include "room_lean/group/group_key_agent.h"
#include "room_lean/group/group_keyring.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/lean_call_media.h"
#include "room_media/core/call_diag_log.h"

namespace qv::room_lean {

using qv::group::GroupLinkState;
using qv::group::GroupPhase;

namespace {

// Turns the relay's error code into the message handed to mig_.seatRefused. An empty optional
// compares unequal to each literal, so a refusal without a code gets the last text, as does a code
// not listed here.
const char* refusalText(const std::optional<std::string>& code) {
  if (code == "relay_group_full") return "The group has no free seat yet.";
  if (code == "not_in_call") return "The server does not know this device as a speaker yet.";
  if (code == "relay_account_limit") return "Too many relay connections for this account.";
  return "The server did not give a seat.";
}

// FNV-1a: stable across runs and builds, unlike std::hash.
std::uint32_t stableHash(const std::string& text) {
  std::uint32_t h = 2166136261u;
  // The bytes are read as unsigned char because a negative char would sign-extend in the XOR and
  // flip the upper 24 bits of h. The product wraps modulo 2^32, which is defined for unsigned
  // types. Empty text returns the starting value.
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// ORs the differences of all bytes together and looks at the result once at the end, so the
// running time does not depend on where two keys first differ.
bool sameKey(const room::Key32& a, const room::Key32& b) {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

// Awaits the task inside its own frame, throws the result away and swallows exceptions. Used for
// detached work and for cleanup, where a failure must not keep the following steps from running.
template <typename T>
QCoro::Task<> quietly(QCoro::Task<T> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

// Gives a delay in base to base + range - 1 that is fixed for one ownId_: spread(300, 700) yields
// 300 for a remainder of 0 and 999 for 699. The range must be positive, since a zero would be a
// division by zero.
std::int64_t LeanCallMedia::spread(std::int64_t base, std::int64_t range) const {
  return base + static_cast<std::int64_t>(stableHash(ownId_) % static_cast<std::uint32_t>(range));
}

qv::group::LeanGroupStatus LeanCallMedia::groupStatus() const {
  qv::group::LeanGroupStatus status;
  status.phase = mig_.phase();
  status.message = mig_.messageFor(meshExcluded_);
  // Speakers stay empty without a group; emitGroup relies on this to build its text in phases that
  // have no media yet.
  if (group_) status.speakers = group_->speakers();
  return status;
}

// Blocked members are left out, so the list that joinGroup hands to media->start differs from the
// head count in maybeJoinGroup, which includes them.
std::vector<std::string> LeanCallMedia::groupRosterIds() const {
  std::vector<std::string> ids;
  for (const auto& entry : roster_)
    if (isMeshMember(entry) && !blocked(entry)) ids.push_back(entry.id);
  return ids;
}

void LeanCallMedia::emitGroup() {
  if (groupEventsClosed_) return;
  // Stays quiet for a call that was in mesh at the last look and still is. A step from another
  // phase back to mesh passes this test and is published.
  if (mig_.phase() == GroupPhase::mesh && lastGroupPhase_ == GroupPhase::mesh && !group_) return;
  lastGroupPhase_ = mig_.phase();
  qv::group::LeanGroupStatus status = groupStatus();
  std::string text = qv::group::toString(status.phase) + "|" + status.message + "|";
  bool first = true;
  for (const auto& id : status.speakers) {  // a set: already sorted
    if (!first) text += ",";
    text += id;
    first = false;
  }
  // Phase, message and speaker ids, as in "phase|message|a,b", are compared with the last
  // published text, so the 250 ms tick emits on a change and not on each pass.
  if (text == lastGroupText_) return;
  // Stored before the emit, so a listener that leads back into emitGroup finds the text unchanged
  // and does not publish it twice.
  lastGroupText_ = std::move(text);
  groupEvents_.emit(status);
}

// ---- forming the group ----

void LeanCallMedia::maybeJoinGroup() {
  // The hint, the regroup timer and the tick all lead here, so repeated calls must do no harm: an
  // existing group, a stopped call or an unknown own id ends it at once.
  if (!groupHost_ || !groupHost_->relay || stopped_ || ownId_.empty() || group_) return;
  // Starts at one for this device; the roster loop adds the mesh members.
  int people = 1;
  for (const auto& entry : roster_)
    if (isMeshMember(entry)) ++people;
  if (people <= static_cast<int>(kMeshSize) || hintFetched_) {
    // The join runs up to its first request, so "joining" is published.
    if (mig_.shouldJoin(people, forwarderAvailable_))
      base::runDetached(joinGroup(), "lean group join");
    emitGroup();
    return;
  }
  // Set before the request goes out. Calls that come while the answer is pending then take the
  // branch above with an unknown hint, and do not ask a second time.
  hintFetched_ = true;
  base::runDetached(fetchHint(), "lean forwarder hint");
}

QCoro::Task<> LeanCallMedia::fetchHint() {
  // The token tells after a suspension whether this object still exists. It has to be tested
  // before a member is touched again.
  auto alive = guard_.token();
  auto relay = groupHost_->relay;
  try {
    auto asking = relay->forwarderHint();
    auto hint = co_await std::move(asking);
    if (!alive) co_return;
    // Three states are kept: available, not available, and empty when the relay gave no hint.
    // mig_.shouldJoin receives the empty one as it is.
    forwarderAvailable_ = hint ? std::optional<bool>(hint->available) : std::nullopt;
  } catch (...) {
    // Counts as not refused: the hint stays fetched and unknown.
    if (!alive) co_return;
  }
  // Does not loop back into fetchHint, because hintFetched_ is already true and maybeJoinGroup
  // goes straight to the join decision.
  if (!stopped_) maybeJoinGroup();
}

// Asks for a seat, checks it against the live profile, builds key ring, link, agent and media,
// starts them and then replays early key messages. After each wait it checks that the object
// lives, the call runs and, once the media exists, that group_ is still the one built here.
QCoro::Task<> LeanCallMedia::joinGroup() {
  auto alive = guard_.token();
  auto relay = groupHost_->relay;
  std::shared_ptr<lean::LeanDeviceKey> key = host_.deviceKey();
  const std::string room = liveProfile_ ? liveProfile_->leanRoom : roomId_;
  std::optional<app::GroupSeat> seat;
  // Without a device key no request is made, and the empty seat takes the refusal path below.
  if (key) {
    try {
      auto joining = relay->joinGroup(room);
      seat = co_await std::move(joining);
    } catch (...) {
      seat.reset();
    }
  }
  if (!alive || stopped_) co_return;

  if (!seat) {
    const std::optional<std::string> code = relay->lastErrorCode();
    mig_.seatRefused(refusalText(code));
    room_media::callDiag("group.seat", "refused" + (code ? " (" + *code + ")" : std::string()));
    if (live_ && code == "not_in_call") {
      // rebinding_ stays set until a seat is granted, so a second "not_in_call" after the rebind
      // does not start another rebind and the two cannot chase each other.
      if (!rebinding_) {
        rebinding_ = true;
        base::runDetached(rebindThenRegroup(), "lean live rebind");
      }
    } else if (live_ && code == "relay_group_full") {
      limitedRegroup(kFullRegroup);
    }
    emitGroup();
    co_return;
  }

  // A granted seat proves that the server knows this device again, so a later refusal may trigger
  // a new rebind.
  rebinding_ = false;
  if (live_ && liveProfile_) {
    const std::string wantClass(room::nameOf(liveProfile_->audioClass));
    const std::string wantSelection(room::nameOf(liveProfile_->selection));
    // A seat that does not name its class or selection counts as fitting on that point: with no
    // class and an equal selection, the seat is accepted.
    const bool fits = (!seat->audioClass || *seat->audioClass == wantClass) &&
                      (!seat->selection || *seat->selection == wantSelection);
    if (!fits) {
      // The seat is given back at once, as no media was built that dropGroup could later clean up.
      // The retry is limited, since the group may stay on the old profile for longer.
      leaveSeat(seat->groupId);
      room_media::callDiag("group.seat", "profile mismatch (group " +
                                             seat->audioClass.value_or("") + "/" +
                                             seat->selection.value_or("") + ", room " + wantClass +
                                             "/" + wantSelection + ")");
      mig_.seatRefused("The group is still on the old room profile.");
      limitedRegroup(kMismatchRegroup);
      emitGroup();
      co_return;
    }
  }

  regroupAttempts_ = 0;
  mig_.seatGranted();
  seat_ = std::make_unique<app::GroupSeat>(*seat);
  // The agent's config holds a bare pointer to the device key, so this member shares ownership and
  // keeps the key alive while the agent uses it.
  groupKey_ = key;
  auto keyring = std::make_unique<qv::group::GroupKeyring>(seat->slot);
  qv::group::LeanGroupLink::Options options;
  options.openUdp = groupHost_->openUdp;
  options.openStream = groupHost_->openStream;
  auto link = std::make_unique<qv::group::LeanGroupLink>(*seat, clock_, scheduler_, options);
  qv::group::GroupKeyAgent::Config config;
  config.room = room;
  config.self = ownId_;
  config.slot = seat->slot;
  config.deviceKey = groupKey_.get();
  config.isAllowedKey = [this](std::span<const std::uint8_t, 32> k) { return isAllowedKey(k); };
  config.sendGk = [this](std::string to, std::string text) {
    return sendGk(std::move(to), std::move(text));
  };
  // The master is looked up in liveProfile_ at each call and not copied, so the agent sees a new
  // master without being rebuilt. Outside a live room config.master stays unset.
  if (live_) {
    config.master = [this]() -> std::optional<std::string> {
      if (!liveProfile_) return std::nullopt;
      return liveProfile_->master;
    };
  }
  // The agent refers to the ring by reference while the media below takes over the unique_ptr.
  // Moving the pointer does not move the ring, so the reference stays valid, but the agent must be
  // built before that move.
  auto agent =
      std::make_unique<qv::group::GroupKeyAgent>(std::move(config), *keyring, clock_, scheduler_);
  group_ = std::make_unique<qv::group::LeanGroupMedia>(
      std::move(agent), [this](const std::string& id) { return groupBlocks_.contains(id); },
      std::move(link), groupPlayback(), std::move(keyring), clock_, scheduler_);
  // Marks this attempt. After a wait, a group_ that differs from it means the group was dropped or
  // replaced, and this coroutine must leave the newer state alone.
  qv::group::LeanGroupMedia* media = group_.get();
  seatTime_ = now();
  lastLoggedRebind_ = 0;
  // Minus one means that no wait is running. For silentCount_ it is a value that no packet count
  // takes, so the first look by watchSilentGroup starts its clock.
  seatWaitStart_ = -1;
  silentCount_ = -1;
  room_media::callDiag("group.seat", "slot=" + std::to_string(seat->slot) + " of " +
                                         std::to_string(seat->maxMembers) +
                                         " created=" + (seat->created ? "true" : "false"));
  emitGroup();

  bool started = false;
  try {
    auto starting = media->start(groupRosterIds());
    started = co_await std::move(starting);
  } catch (...) {
    started = false;
  }
  // Tested before the start result: if the group was dropped during the start, dropGroup has
  // already done the cleanup, and reporting a failure here would hit whatever came after it.
  if (!alive || stopped_ || group_.get() != media) co_return;
  if (!started) {
    auto dropping = dropGroup("could not reach the forwarder");
    co_await std::move(dropping);
    co_return;
  }
  mig_.linkBound();
  // Key messages that came before the link was bound, in arrival order,
  // and those that come meanwhile behind them.
  replayingGk_ = true;
  while (!pendingGk_.empty()) {
    // The message is taken off the queue before the wait, as new ones may be appended meanwhile.
    // The loop looks at the queue again each time and so hands those over too.
    auto [sender, text] = std::move(pendingGk_.front());
    pendingGk_.pop_front();
    auto handing = quietly(media->agent().onMessage(std::move(sender), std::move(text)));
    co_await std::move(handing);
    // With the object gone not even replayingGk_ may be written, so this exit comes before the one
    // that clears the flag.
    if (!alive) co_return;
    if (stopped_ || group_.get() != media) {
      replayingGk_ = false;
      co_return;
    }
  }
  replayingGk_ = false;
  // Members that were already blocked when the group came up are reported to the new media here.
  refreshGroupBlocks();
  emitGroup();
}

// A failed rebind is swallowed by quietly, so the next attempt for a seat is scheduled either way.
QCoro::Task<> LeanCallMedia::rebindThenRegroup() {
  auto alive = guard_.token();
  auto rebinding = quietly(signal_.rebind());
  co_await std::move(rebinding);
  if (alive && !stopped_) scheduleRegroup(kRebindRegroup);
}

// Counts first and compares after: with a limit of 3, calls one to three schedule a retry and the
// fourth does nothing. A fitting seat, a rejoin or a reseat sets the count back to zero.
void LeanCallMedia::limitedRegroup(base::Millis delay) {
  if (++regroupAttempts_ <= kMaxRegroups) scheduleRegroup(delay);
}

void LeanCallMedia::scheduleRegroup(base::Millis delay) {
  regroupTimer_ = scheduler_.after(delay, [this] {
    // The state is tested when the timer fires, not when it is set, since a group may have come up
    // or the call may have ended in between.
    if (stopped_ || group_) return;
    // Must come before maybeJoinGroup, which asks mig_.shouldJoin whether a new attempt is due.
    mig_.retryNow();
    maybeJoinGroup();
  });
}

// Runs detached and swallows errors, so callers go on without waiting for the relay's answer.
void LeanCallMedia::leaveSeat(std::int64_t groupId) {
  if (!groupHost_ || !groupHost_->relay) return;
  base::runDetached(quietly(groupHost_->relay->leaveGroup(groupId)), "lean group leave");
}

QCoro::Task<bool> LeanCallMedia::sendGk(std::string to, std::string text) {
  // The member's sid is looked up at the moment of sending, so a key message follows the roster's
  // present entry. An id that is no longer in the roster gives false.
  const room::MeshPeerInfo* entry = rosterEntry(to);
  if (!entry || stopped_) co_return false;
  co_return signal_.sendSignal(entry->sid, room::MeshSignalKind::answer, text, to);
}

// ---- dropping and rebuilding ----

QCoro::Task<> LeanCallMedia::dropGroup(std::string reason, bool retry, bool announce) {
  // Taken out of the members before the first wait. From here on the tick and joinGroup see no
  // group, and a second dropGroup that overlaps this one finds no media and returns.
  std::unique_ptr<qv::group::LeanGroupMedia> media = std::move(group_);
  std::unique_ptr<app::GroupSeat> seat = std::move(seat_);
  if (!media) co_return;
  auto alive = guard_.token();
  room_media::callDiag("group.drop", reason);
  if (retry) mig_.lost(reason);
  auto stopping = quietly(media->stop());
  co_await std::move(stopping);
  if (!alive) co_return;
  // Runs after the media has stopped, and releases the playback state of each sender that had a
  // mapper. It also runs when the call is stopping; the return for that case comes further down.
  for (const auto& [sender, mapper] : groupMappers_) audio_.peerGone(sender);
  groupMappers_.clear();
  // A new group starts without blocks; the next one is told them again.
  groupBlocks_.clear();
  seatWaitStart_ = -1;
  // reseat passes announce as false and so keeps the seat at the relay; in the other case the seat
  // is given back.
  if (announce && seat) leaveSeat(seat->groupId);
  if (stopped_) co_return;
  // Pairs come back for the mesh members.
  enqueue([this]() { return applyRoster(); });
  emitGroup();
}

// Works on one media object per pass. Detached coroutines run at once up to their first
// suspension, so a step started here can already have taken group_ away; that is why the pointer
// is compared again after such steps.
void LeanCallMedia::groupTick() {
  if (!group_) {
    if (groupHost_ && mig_.phase() == GroupPhase::unavailable) maybeJoinGroup();
    return;
  }
  qv::group::LeanGroupMedia* media = group_.get();
  base::runDetached(media->tick(), "lean group tick");
  if (group_.get() != media) return;
  noteLinkRecovery();

  const GroupLinkState state = media->link().state();
  if (state == GroupLinkState::bound || state == GroupLinkState::closed) {
    seatWaitStart_ = -1;
  } else if (state == GroupLinkState::recovering || state == GroupLinkState::binding) {
    const std::int64_t t = now();
    // The clock starts at the first tick that finds the link binding or recovering, and a change
    // between these two does not restart it. While the call is not yet connected the wait goes on
    // counting, and the reseat follows once it is.
    if (seatWaitStart_ == -1) seatWaitStart_ = t;
    if (t - seatWaitStart_ > kSeatWaitMs && phase_ == room::MeshCallPhase::connected) {
      seatWaitStart_ = -1;
      base::runDetached(reseat("the relay did not answer the seat for 6 s"), "lean group reseat");
      return;
    }
  }
  watchSilentGroup();
  if (group_.get() != media) return;
  if (state == GroupLinkState::failed || state == GroupLinkState::closed) {
    base::runDetached(dropGroup("the link to the forwarder was lost"), "lean group drop");
    return;
  }
  // A member counts as in the group once its audio opens here: members
  // start on keys of their own until the key master's reaches them, and a
  // pair dropped before that would leave a gap.
  for (const auto& member : media->agent().members())
    if (media->heard(member.participant)) mig_.sawMember(member.participant);
  // The phase test makes this a single step: once keyed() has led to dual or group, later ticks
  // skip the call and the log line.
  if (media->active() && mig_.phase() != GroupPhase::dual && mig_.phase() != GroupPhase::group) {
    mig_.keyed();
    const auto epoch = media->keyring().sendEpoch();
    room_media::callDiag("group.keyed", "epoch=" + std::to_string(epoch ? int(*epoch) : -1) + " " +
                                            std::to_string(now() - seatTime_) +
                                            " ms after the seat");
  }
  // Comes after the sawMember loop, so members heard in this very tick count when the unneeded
  // pairs are picked and closed.
  mig_.update(pairIds());
  for (const auto& id : pairIds())
    if (!mig_.pairWanted(id)) base::runDetached(closePair(id), "lean pair close");
  media->pin();
  emitGroup();
}

void LeanCallMedia::noteLinkRecovery() {
  if (!group_) return;
  const qv::group::LeanGroupLink& link = group_->link();
  // Logs when the link's count has moved since the last look. Two re-binds between two ticks
  // therefore give one line with the newer number.
  if (link.recoveries() == lastLoggedRebind_) return;
  lastLoggedRebind_ = link.recoveries();
  room_media::callDiag("group.link", "re-bind #" + std::to_string(lastLoggedRebind_) +
                                         " reason=" + link.lastReason() +
                                         " state=" + qv::group::toString(link.state()) +
                                         " carrier=" + (link.useStream() ? "stream" : "udp") +
                                         " (the seat is kept)");
}

void LeanCallMedia::watchSilentGroup() {
  if (!live_ || !liveProfile_ || !group_) return;
  const std::int64_t received = group_->counters().received;
  const std::int64_t t = now();
  // Silence counts while the group is active and has members; otherwise, or when the count moves,
  // the clock restarts below. With a limit of 20000 ms, a count of 500 first seen at t=10000 and
  // unchanged at t=30000 gets past the next test.
  if (received == silentCount_ && group_->active() && !group_->agent().members().empty()) {
    if (t - silentSince_ < kSilentGroupMs) return;
    const std::int64_t revision = liveProfile_->profileRev;
    // One rejoin per profile revision. A room that stays quiet after the rejoin would otherwise
    // leave and join again over and over.
    if (revision == silentRev_) return;
    silentRev_ = revision;
    room_media::callDiag("group.silent",
                         "no group traffic for 20 s, joining the group again once (rev " +
                             std::to_string(revision) + ")");
    base::runDetached(rejoinGroupForProfile(), "lean group rejoin");
    return;
  }
  silentCount_ = received;
  silentSince_ = t;
}

QCoro::Task<> LeanCallMedia::rejoinGroupForProfile() {
  if (!group_ || stopped_) co_return;
  auto alive = guard_.token();
  // Dropped without retry, so mig_ is not told of a loss; restart() below puts it back to the
  // beginning instead.
  auto dropping = dropGroup("the room profile changed", false);
  co_await std::move(dropping);
  if (!alive || stopped_) co_return;
  mig_.restart();
  regroupAttempts_ = 0;
  // The delay of 300 to 999 ms depends on the device's id, which spreads out the members that
  // react to the same change.
  scheduleRegroup(base::Millis(spread(300, 700)));
}

QCoro::Task<> LeanCallMedia::reseat(std::string reason) {
  // The drop below waits, so another tick may ask for a reseat meanwhile; the flag and the group
  // test turn it away.
  if (reseating_ || !group_ || stopped_) co_return;
  auto alive = guard_.token();
  reseating_ = true;
  room_media::callDiag("group.reseat", reason);
  // The seat is kept at the relay service: it is bound again, not left.
  auto dropping = quietly(dropGroup(reason, false, false));
  co_await std::move(dropping);
  if (!alive) co_return;
  // Cleared before the stopped_ test, so that no way out with a living object leaves the flag set
  // and blocks later reseats.
  reseating_ = false;
  if (stopped_) co_return;
  mig_.restart();
  regroupAttempts_ = 0;
  scheduleRegroup(base::Millis(spread(100, 400)));
}

void LeanCallMedia::refreshGroupBlocks() {
  if (!group_) return;
  for (const auto& entry : roster_) {
    if (entry.id == ownId_) continue;
    if (blocked(entry)) {
      // insert and erase report whether the set changed, so the media hears of each block or
      // unblock once, however often this runs over the same roster.
      if (groupBlocks_.insert(entry.id).second)
        base::runDetached(group_->blockPeer(entry.id), "lean group block");
    } else if (groupBlocks_.erase(entry.id) > 0) {
      base::runDetached(group_->unblockPeer(entry.id), "lean group unblock");
    }
  }
}

// ---- the live room's profile ----

void LeanCallMedia::applyAudioClass() {
  audio_.setMusicClass(true);
}

// Tears down what hangs on an old key, installs the new profile and binding, applies the roster
// and tells the group of a new master, in this order. The profile comes by value because the
// coroutine suspends while it still needs it.
QCoro::Task<> LeanCallMedia::onLeanBound(room::MeshLiveProfile profile) {
  if (!live_ || stopped_) co_return;
  auto alive = guard_.token();
  // A copy, since liveProfile_ is overwritten below and the later comparisons need the earlier
  // state. It is empty on the first bind, which therefore does not count as a key change and tears
  // nothing down.
  const std::optional<room::MeshLiveProfile> old = liveProfile_;
  const bool keyChanged =
      old && (old->leanRoom != profile.leanRoom || !sameKey(old->roomKey, profile.roomKey));
  if (keyChanged) {
    auto dropping = dropGroup("the room key changed", false);
    co_await std::move(dropping);
    if (!alive || stopped_) co_return;
    for (const auto& id : pairIds()) {
      auto closing = closePair(id);
      co_await std::move(closing);
      if (!alive || stopped_) co_return;
    }
    mig_.restart();
    // The earlier hint is forgotten, so the next maybeJoinGroup with enough people asks the relay
    // afresh.
    hintFetched_ = false;
    forwarderAvailable_.reset();
  }
  liveProfile_ = profile;
  if (!old || keyChanged) {
    // A new object replaces the shared binding and the old one is not edited, so holders of the
    // old pointer keep a consistent key. The creator flag and the peer keys carry over.
    auto next = std::make_shared<room_media::LeanCallBinding>();
    next->creatorFlag = binding_->creatorFlag;
    next->preSharedKey.assign(profile.roomKey.begin(), profile.roomKey.end());
    next->peerKeys = binding_->peerKeys;
    binding_ = std::move(next);
  }
  applyAudioClass();
  // With the same key, a changed class or selection or a higher revision counts as a hot change:
  // revision 4 to 5 with equal values is reported, 4 to 4 is not.
  if (old && !keyChanged &&
      (old->audioClass != profile.audioClass || old->selection != profile.selection ||
       profile.profileRev > old->profileRev)) {
    profileChangedHot("leanBound", *old, profile.audioClass, profile.selection, profile.profileRev);
  }
  // Comes after the new profile and binding are in place, so that pairs made from the roster start
  // from the present room key.
  if (!roster_.empty()) {
    auto applying = applyRoster();
    co_await std::move(applying);
    if (!alive || stopped_) co_return;
  }
  const bool masterChanged = !old || old->master != profile.master;
  if ((masterChanged || keyChanged) && group_) {
    auto changing = group_->masterChanged();
    co_await std::move(changing);
  }
}

QCoro::Task<> LeanCallMedia::onLeanMaster(room::MeshLeanMaster master) {
  if (!live_ || !liveProfile_ || stopped_) co_return;
  // Updated before the group is told, because the agent's master callback reads liveProfile_.
  liveProfile_ = liveProfile_->withMaster(master.master, master.masterRev);
  room_media::callDiag("live.master", master.master == ownId_
                                          ? std::string("we are the key master")
                                          : "key master is another member (rev " +
                                                std::to_string(master.masterRev) + ")");
  if (group_) {
    auto changing = group_->masterChanged();
    co_await std::move(changing);
  }
}

void LeanCallMedia::onLeanChanged(const room::MeshLeanChanged& changed) {
  if (!live_ || !liveProfile_ || stopped_) return;
  // Late news of an older revision is dropped; an equal revision is applied again.
  if (changed.profileRev < liveProfile_->profileRev) return;
  const room::MeshLiveProfile old = *liveProfile_;
  liveProfile_ =
      liveProfile_->withProfile(changed.audioClass, changed.selection, changed.profileRev);
  room_media::callDiag("live.profile", std::string(room::nameOf(changed.audioClass)) + " / " +
                                           std::string(room::nameOf(changed.selection)) + " (rev " +
                                           std::to_string(changed.profileRev) + ")");
  applyAudioClass();
  profileChangedHot("leanChanged", old, changed.audioClass, changed.selection, changed.profileRev);
  emitGroup();
}

// Logs the change and starts the receive-gap watch. It leaves group, seat and keys as they are, so
// a caller may use it in the middle of running audio.
void LeanCallMedia::profileChangedHot(const std::string& source, const room::MeshLiveProfile& old,
                                      room::MeshAudioClass audioClass,
                                      room::MeshSelection selection, std::uint32_t revision) {
  room_media::callDiag("e2e.profile",
                       "room " + source + " " + std::string(room::nameOf(old.audioClass)) + "/" +
                           std::string(room::nameOf(old.selection)) + " -> " +
                           std::string(room::nameOf(audioClass)) + "/" +
                           std::string(room::nameOf(selection)) + " rev " +
                           std::to_string(old.profileRev) + "->" + std::to_string(revision) +
                           " hot, seat kept (grouped=" + (group_ ? "true" : "false") +
                           ", no leave/rejoin, no rekey), cap 64 kbps");
  watchProfileGap("room." + source);
}

}  // namespace qv::room_lean
