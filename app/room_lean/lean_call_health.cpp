// The call media engine's link health and audio tiers: the 2 s heartbeat
// (loss per link, the connect timeout), the once-a-second encoder decision
// and the quality rung.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/detached_task.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/lean_call_media.h"
#include "room_media/core/call_diag_log.h"

namespace qv::room_lean {

using qv::group::GroupPhase;
using room_media::AudioRung;

// One encoder feeds all links, so the most careful value of each field wins. Decisions of 20 ms,
// 32 kbps, loss 1 and 40 ms, 24 kbps, loss 5 become 40 ms, 24 kbps, loss 5. DTX needs the consent
// of all; FEC and RED need one. An empty list gives no decision.
std::optional<lean::EncoderDecision> combineEncoderDecisions(
    const std::vector<lean::EncoderDecision>& decisions) {
  if (decisions.empty()) return std::nullopt;
  lean::EncoderDecision out = decisions.front();
  for (const auto& d : decisions) {
    out.frameMs = std::max(out.frameMs, d.frameMs);
    out.kbps = std::min(out.kbps, d.kbps);
    out.loss = std::max(out.loss, d.loss);
    out.fec = out.fec || d.fec;
    out.red = out.red || d.red;
    out.dtx = out.dtx && d.dtx;
  }
  return out;
}

// ---- per peer ----

double LeanCallMedia::Peer::recentLossPct(std::int64_t received, std::int64_t lost,
                                          double fallback) {
  // The window holds running totals, and the loss comes from the difference between its ends. From
  // (1000, 10) to (1190, 20) there are 190 received and 10 lost, which is 5 percent.
  lossWindow.emplace_back(received, lost);
  if (lossWindow.size() > kLossWindow) lossWindow.pop_front();
  if (lossWindow.size() < 3) return fallback;
  const std::int64_t dr = lossWindow.back().first - lossWindow.front().first;
  const std::int64_t dl = lossWindow.back().second - lossWindow.front().second;
  // A negative difference means that the link's counters started over, and a small sum says too
  // little. Both cases use the link's own figure.
  if (dr < 0 || dl < 0 || dr + dl < kLossMinPackets) return fallback;
  return static_cast<double>(dl) * 100.0 / static_cast<double>(dr + dl);
}

// Passes the measured loss through while the peer is sending. In an intentional gap it is replaced
// by 0 or 100, depending on whether something arrived within kLivenessMs.
double LeanCallMedia::Peer::silenceAdjustedLoss(double loss, std::int64_t t) {
  if (!inSilence) {
    livenessLost = false;
    return loss;
  }
  // In an intentional gap the sender keeps sending keep-alives: only their
  // absence means the link is gone.
  const std::int64_t gap = t - lastFrameTime;
  const bool lost = gap > kLivenessMs;
  // livenessLost remembers the last verdict, so a line is logged when it flips and not on each
  // heartbeat.
  if (lost && !livenessLost) {
    livenessLost = true;
    room_media::callDiag("audio.silence", "audio.silence.liveness lost: no keepalive for " +
                                              std::to_string(gap) + " ms in an intentional gap");
  } else if (!lost && livenessLost) {
    livenessLost = false;
    room_media::callDiag("audio.silence", "audio.silence.liveness ok: keepalives again");
  }
  return lost ? 100 : 0;
}

// ---- timers ----

void LeanCallMedia::onTick() {
  if (stopped_) return;
  const std::int64_t t = now();
  // Goes by id and looks each peer up again, because closing or ticking one pair may take entries
  // out of peers_.
  for (const auto& id : pairIds()) {
    auto it = peers_.find(id);
    if (it == peers_.end()) continue;
    Peer& peer = *it->second;
    // A peer that went absent keeps its pair for kAbsentKeepMs, so a short absence does not cost a
    // new connection.
    if (peer.absentSince && t - *peer.absentSince >= kAbsentKeepMs) {
      room_media::callDiag("pair.absent.expired", "peer=" + id);
      base::runDetached(closePair(id), "lean pair close");
      continue;
    }
    peer.pair->tick();
  }
  // Tested again between the steps, since a pair's tick or the decision may have ended the call.
  if (stopped_) return;
  decisionTick();
  if (stopped_) return;
  groupTick();
}

void LeanCallMedia::onHeartbeat() {
  if (stopped_) return;
  ++heartbeats_;
  const std::int64_t t = now();
  int up = 0, relayedUp = 0;
  for (const auto& id : pairIds()) {
    auto it = peers_.find(id);
    if (it == peers_.end()) continue;
    Peer& peer = *it->second;
    const bool pairUp = isUp(peer);
    // Noted before the link and its statistics are fetched, so a pair that is up without
    // statistics still holds off the connect timeout.
    if (pairUp) lastConnected_ = t;
    LeanPairLink* link = peer.pair->link();
    if (!link) continue;
    const std::optional<lean::LeanConnectionStats> stats = link->stats();
    if (!stats) continue;
    if (pairUp) {
      ++up;
      if (stats->relayed) ++relayedUp;
    }
    std::optional<double> rtt;
    if (stats->rttPreferred)
      rtt = static_cast<double>(stats->rttPreferred->count()) / 1000.0;
    else if (stats->rtt)
      rtt = static_cast<double>(stats->rtt->count()) / 1000.0;
    // The fallback turns parts per million into percent: 25000 ppm divided by 10000 is 2.5.
    const double recent = peer.recentLossPct(static_cast<std::int64_t>(stats->framesReceived),
                                             static_cast<std::int64_t>(stats->framesLost),
                                             static_cast<double>(stats->lossPpm) / 10000.0);
    // Kept on the peer as well as emitted, because tierTick takes its largest loss from here.
    peer.loss = peer.silenceAdjustedLoss(recent, t);
    emit(room::MeshLinkStats{id, peer.loss, stats->relayed, rtt,
                             static_cast<std::int64_t>(stats->sentCount),
                             static_cast<std::int64_t>(stats->receivedCount), 0});
  }
  // True on heartbeats 1, 11, 21 and so on, which at 2 s each means one line in 20 s.
  if (heartbeats_ % 10 == 1 && up > 0) {
    room_media::callDiag("relay",
                         "pairs=" + std::to_string(up) + " relayed=" + std::to_string(relayedUp));
  }
  emitRoster();

  // A timeout of zero or less turns the check off, and without peers there is nobody to wait for.
  if (connectTimeout_.count() <= 0 || !peersSince_ || peers_.empty()) return;
  bool allBlocked = true, anyUp = false;
  for (const auto& [id, peer] : peers_) {
    if (peer->pair->state() != LeanPairState::blocked) allBlocked = false;
    if (isUp(*peer)) anyUp = true;
  }
  // Blocked pairs are not expected to connect, so a call that has no others must not end as
  // failed.
  if (allBlocked) return;
  if (anyUp) {
    lastConnected_ = t;
  } else if (t - std::max(lastConnected_, *peersSince_) >= connectTimeout_.count()) {
    // The wait runs from the later of the last connection and the time peers were first there.
    // With a timeout of 30000, peers since 10000 and a last connection at 25000, the call ends at
    // 55000.
    base::runDetached(stop(room::MeshEndReason::failed, "Could not connect."), "lean call timeout");
  }
}

// ---- encoder decision and tiers ----

bool LeanCallMedia::grouped() const {
  // Binding and keying count too, so the ladder already treats the call as a group before group
  // audio flows. The bitrate cap in decisionTick waits for dual or group.
  const GroupPhase phase = mig_.phase();
  return phase == GroupPhase::binding || phase == GroupPhase::keying || phase == GroupPhase::dual ||
         phase == GroupPhase::group;
}

void LeanCallMedia::decisionTick() {
  if (!wireOn_) return;
  const std::int64_t t = now();
  // The tick comes more often than a decision is due, so this test sets the pace for the encoder
  // and for the ladder.
  if (t - lastDecision_ < kDecisionEveryMs) return;
  lastDecision_ = t;
  std::vector<lean::EncoderDecision> decisions;
  for (const auto& [id, peer] : peers_) {
    if (!isUp(*peer)) continue;
    if (LeanPairLink* link = peer->pair->link())
      if (auto d = link->decision()) decisions.push_back(*d);
  }
  const std::optional<lean::EncoderDecision> merged = combineEncoderDecisions(decisions);
  // Runs even when no pair gave a decision, so that ladder, log and port stay current. The encoder
  // is left as it was in that case.
  tierTick(merged, t);
  if (!merged) return;
  lean::EncoderDecision decision = tierDecision(*merged);
  const GroupPhase phase = mig_.phase();
  // Applied after tierDecision, because a music rung may have set a higher rate than the group
  // allows. A rate at or below the cap passes unchanged.
  if (group_ && (phase == GroupPhase::dual || phase == GroupPhase::group) &&
      decision.kbps > kGroupKbps) {
    // The forwarder's members share one budget.
    decision.kbps = kGroupKbps;
    decision.dtx = false;
  }
  applyEncoder(decision);
}

void LeanCallMedia::applyEncoder(const lean::EncoderDecision& decision) {
  if (wireOn_ && wirePort_ && wirePort_->wire()) wirePort_->wire()->applyEncoderDecision(decision);
}

lean::EncoderDecision LeanCallMedia::tierDecision(const lean::EncoderDecision& d) const {
  // Without a music port the merged decision goes through untouched. With one, the rung sets the
  // bitrate and frames stay at 20 ms, so the links' wishes count here for loss and redundancy.
  if (!wireOn_ || !wirePort_ || !wirePort_->music()) return d;
  lean::EncoderDecision out;
  out.frameMs = 20;
  out.fec = false;
  out.dtx = false;
  out.loss = d.loss;
  switch (ladder_.rung()) {
    case AudioRung::studio:
      out.kbps = 160;
      out.red = d.red;
      break;
    case AudioRung::high:
      out.kbps = ladder_.boost() ? 128 : 96;
      out.red = d.red;
      break;
    case AudioRung::standard64:
      out.kbps = 64;
      // FEC is off for music, so a link's wish for it is met with RED, as is a loss of 1 or more.
      // FEC wanted at zero loss thus still turns RED on.
      out.red = d.red || d.fec || d.loss >= 1;
      break;
  }
  return out;
}

namespace {

std::string twoDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

void LeanCallMedia::tierTick(const std::optional<lean::EncoderDecision>& merged, std::int64_t t) {
  std::vector<std::pair<const Peer*, LeanPairLink*>> ready;
  for (const auto& [id, peer] : peers_) {
    LeanPairLink* link = peer->pair->link();
    if (link && link->ready()) ready.emplace_back(peer.get(), link);
  }
  if (!wireOn_ || !wirePort_ || !wirePort_->music()) return;
  LeanMusicAudioPort& music = *wirePort_->music();
  // shed_ is a running total, and the ladder wants what was shed since the last pass. The total is
  // stored before the early return below, so a time without ready pairs does not show up later as
  // one large burst.
  const std::int64_t shedTick = shed_ - lastShedTotal_;
  lastShedTotal_ = shed_;
  const bool isGrouped = grouped();
  if (ready.empty() && !isGrouped) return;

  bool direct = !ready.empty();
  double largestLoss = 0;
  for (const auto& [peer, link] : ready) {
    const auto stats = link->stats();
    // One relayed link, or one without statistics, is enough to make the whole set count as not
    // direct.
    if (!stats || stats->relayed) direct = false;
    largestLoss = std::max(largestLoss, peer->loss);
  }

  // Collects the first obstacle to the higher rungs. An empty text at the end means the pair is
  // eligible, so each new condition has to leave a reason when it fails.
  std::string reason;
  if (isGrouped) {
    reason = "group";
  } else if (ready.size() != 1) {
    reason = "not a pair";
  } else if (!direct) {
    reason = "relayed";
  } else {
    const LeanLinkFacts facts = ready.front().second->linkFacts();
    // The class known for this very link goes first; the host's general answer fills in when it is
    // missing.
    const lean::LeanLinkClass local = facts.linkClass.value_or(host_.linkClass());
    const auto& remote = facts.remote;
    if (local == lean::LeanLinkClass::cellular) {
      reason = "cellular link";
    } else if (local == lean::LeanLinkClass::unknown) {
      reason = "local link unknown";
    } else if (facts.expensive) {
      reason = "local expensive";
    } else if (!remote || !remote->platform || !remote->link || !remote->expensive) {
      reason = "remote caps unknown";
    } else if (*remote->platform == "desktop") {
      // A desktop peer passes on a wired or wifi link that is not expensive: "wifi" with expensive
      // false leaves the reason empty.
      if (*remote->link == "unknown")
        reason = "remote link unknown";
      else if (*remote->link != "wired" && *remote->link != "wifi")
        reason = "remote link " + *remote->link;
      else if (*remote->expensive)
        reason = "remote expensive";
    } else {
      reason = "remote platform " + *remote->platform;
    }
  }
  const bool eligible = reason.empty();

  const std::string preference = music.qualityPreference();
  std::string ceiling = preference == "opus_studio" ? "studio" : "auto";
  ceiling += eligible ? " -> direct clean pair" : " eligible=false reason=" + reason;
  // Logged on change, since the same verdict would otherwise come back with each decision.
  if (ceiling != lastCeiling_) {
    room_media::callDiag("audio.ceiling", ceiling);
    lastCeiling_ = ceiling;
  }
  // "auto" and unknown preferences end at standard64 here; the automatic flag tells the ladder
  // which of the two it has.
  const AudioRung ceilingRung = preference == "opus_studio" ? AudioRung::studio
                                : preference == "opus_high" ? AudioRung::high
                                                            : AudioRung::standard64;
  // A merged frame length of 40 ms or more shows that at least one link asked for long frames, and
  // is taken as a sign of strain.
  const bool stressed = merged && merged->frameMs >= 40;
  room_media::AudioTierInput input;
  input.automatic = preference == "auto";
  input.pairEligible = eligible;
  input.ceiling = ceilingRung;
  input.studioAllowed = eligible;
  input.aboveStandardAllowed = !ready.empty() && !group_;
  input.directPair = direct;
  input.shed = shedTick;
  input.lossPct = largestLoss;
  input.stressed = stressed;
  // These gather the worst values since the last hold line, so a short spike between two lines
  // still appears in the log.
  holdMaxShed_ = std::max(holdMaxShed_, shedTick);
  holdMaxLoss_ = std::max(holdMaxLoss_, largestLoss);
  if (stressed) ++holdStressed_;

  const AudioRung rung = ladder_.update(t, input);

  if (t - lastHoldLog_ >= kHoldLogEveryMs) {
    // When the ladder has no hold reason, lastHoldLog_ is not moved and the values go on
    // gathering; the next pass asks again.
    if (auto hold = ladder_.holdReason(t, input)) {
      lastHoldLog_ = t;
      room_media::callDiag("audio.tier", "hold reason=" + *hold +
                                             " last10s(maxShed=" + std::to_string(holdMaxShed_) +
                                             " maxLossPct=" + twoDecimals(holdMaxLoss_) +
                                             " stressedTicks=" + std::to_string(holdStressed_) +
                                             ") shedTotal=" + std::to_string(shed_) + " raw=" +
                                             (merged ? merged->toString() : std::string("null")));
      holdMaxShed_ = 0;
      holdMaxLoss_ = 0;
      holdStressed_ = 0;
    }
  }
  if (const auto& message = ladder_.lastMessage()) {
    room_media::callDiag("audio.tier", *message);
    if (message->starts_with("start ") || message->starts_with("music: up")) {
      const bool up = rung == AudioRung::high || rung == AudioRung::studio;
      room_media::callDiag("audio.music",
                           std::string("start rung=") + (up ? "high" : "standard64") + " reason=" +
                               (eligible ? std::string("desktop direct unmetered pair") : reason));
    }
    watchProfileGap("tier");
  }
  music.setAudioRung(
      rung, ladder_.boost(),
      (rung == AudioRung::high || rung == AudioRung::studio) && direct && !isGrouped);
}

// ---- the receive-gap watch ----

void LeanCallMedia::watchProfileGap(const std::string& label) {
  // A second call starts the window over and puts its own timer in place of the former one. sent_
  // and received_ are running totals, so their present values are kept to subtract later.
  gapWatchEnd_ = now() + kProfileGapWatchMs;
  gapMax_ = 0;
  gapSent_ = sent_;
  gapReceived_ = received_;
  gapTimer_ = scheduler_.after(base::Millis(kProfileGapWatchMs), [this, label] {
    if (stopped_) return;
    room_media::callDiag("e2e.profile",
                         label + " gap: max rx silence " + std::to_string(gapMax_) + " ms, sent " +
                             std::to_string(sent_ - gapSent_) + ", received " +
                             std::to_string(received_ - gapReceived_) + " packets in 3 s");
    gapWatchEnd_ = 0;
  });
}

// Notes the arrival time outside a watch too, so a silence that began earlier is measured in full:
// a last packet at 900, a watch from 1000 and the next packet at 1120 give 220 ms.
void LeanCallMedia::noteRx() {
  const std::int64_t t = now();
  if (gapWatchEnd_ != 0 && gapLastRx_) gapMax_ = std::max(gapMax_, t - *gapLastRx_);
  gapLastRx_ = t;
}

}  // namespace qv::room_lean
