/*
 * Plays one match on two simulations inside a single loop and records how far the guest's guesses
 * had to be corrected. Each pass lets the guest predict and send, then lets the host apply, tick
 * and maybe send a snapshot, and last hands the guest the snapshots due by then. All link delays
 * are counted in loop ticks and all losses come from one seeded generator, so policies that repeat
 * their inputs get the same run again.
 */
#include "games_engine_cook/testing/cook_net_rig.h"

#include <deque>
#include <map>

namespace qv::games::cook::testing {

namespace {

struct InputPacket {
  int arrive = 0;
  std::uint16_t seq = 0;
  std::array<std::uint8_t, 3> bytes{};
};

// acked stays false until the host has applied a first guest input. Without it the initial ack of
// 0 would be read as a real sequence number.
struct SnapshotPacket {
  int arrive = 0;
  int hostTick = 0;
  std::uint16_t ack = 0;
  bool acked = false;
  std::vector<std::uint8_t> bytes;
};

// seq <= ack in 16-bit arithmetic.
bool acknowledged(std::uint16_t seq, std::uint16_t ack) {
  // The subtraction wraps, so the test survives the sequence running over: seq 65535 with ack 2
  // gives 3 and counts as acknowledged, while seq 5 with ack 4 gives 65535 and does not. It holds
  // only while the two are less than 32768 apart.
  return static_cast<std::uint16_t>(ack - seq) < 32768;
}

}  // namespace

RigReport runRig(const CookLevel& level, CookDifficulty difficulty, bool endless, std::int64_t seed,
                 const InputPolicy& hostPolicy, const InputPolicy& guestPolicy,
                 const NetConditions& net, int ticks) {
  const std::vector<std::string> players = {"host", "guest"};
  CookSim host(difficulty, endless, level, seed, false, players);
  CookSim guest(difficulty, endless, level, seed, false, players);
  // Losses and jitter share this generator, so adding, removing or reordering a draw changes the
  // link's behaviour for the rest of the run.
  SeededRandom link(net.seed);
  std::deque<InputPacket> toHost;
  std::vector<SnapshotPacket> toGuest;
  std::deque<std::pair<std::uint16_t, std::array<std::uint8_t, 3>>> pending;
  std::deque<std::pair<std::uint16_t, std::array<std::uint8_t, 3>>> hostQueue;
  std::uint16_t guestSeq = 0;
  std::uint16_t lastApplied = 0;
  bool appliedAny = false;
  std::array<std::uint8_t, 3> lastInput{};
  int repeatLeft = 0;
  int newestRestored = -1;
  RigReport report;

  auto deliverSnapshot = [&](const SnapshotPacket& s) {
    if (s.hostTick <= newestRestored) return;  // an older one overtaken
    if (!guest.restore(s.bytes)) return;
    newestRestored = s.hostTick;
    // pending is in sequence order, so dropping from the front is enough. An input lost on the way
    // is dropped too once a later one is acknowledged, because the host will not apply it any
    // more.
    while (!pending.empty() && s.acked && acknowledged(pending.front().first, s.ack)) {
      pending.pop_front();
    }
    std::vector<std::array<std::uint8_t, 3>> replay;
    for (const auto& p : pending) replay.push_back(p.second);
    Reconcile r;
    r.tick = s.hostTick;
    // Copied before reconcile runs, so that a report entry holds the correction from both sides of
    // the call.
    r.prevCorrX = guest.corrX;
    r.prevCorrY = guest.corrY;
    r.pending = static_cast<int>(replay.size());
    guest.reconcile("guest", replay);
    r.predError = guest.predError;
    r.corrX = guest.corrX;
    r.corrY = guest.corrY;
    report.reconciles.push_back(r);
  };

  int t = 0;
  for (; t < ticks && !host.finished; ++t) {
    // Guest: read, number, predict, keep, send.
    auto in = guestPolicy(guest, t).encode();
    // Raised before use, so the first input is number 1; after 65535 the next one is 0.
    ++guestSeq;
    guest.predictStep("guest", in);
    pending.emplace_back(guestSeq, in);
    while (pending.size() > 30) pending.pop_front();
    report.maxPending = std::max(report.maxPending, static_cast<int>(pending.size()));
    // A lost input has already been predicted and stays in pending, so the guest goes on replaying
    // it until a later acknowledgement or the cap removes it.
    if (link.nextDouble() >= net.inputLoss) {
      toHost.push_back({t + net.inputLatency, guestSeq, in});
    }

    // Host: own input, the peer's next input, tick, snapshot.
    while (!toHost.empty() && toHost.front().arrive <= t) {
      // Input latency is the same for each packet, so toHost is already in arrival order and
      // looking at its front is enough.
      hostQueue.emplace_back(toHost.front().seq, toHost.front().bytes);
      toHost.pop_front();
    }
    host.applyInput("host", hostPolicy(host, t).encode());
    if (!hostQueue.empty()) {
      lastInput = hostQueue.front().second;
      lastApplied = hostQueue.front().first;
      appliedAny = true;
      hostQueue.pop_front();
      repeatLeft = net.repeatTicks;
      host.applyInput("guest", lastInput);
    } else if (repeatLeft > 0) {
      // A repeat leaves lastApplied alone, since no new sequence number was used. With repeatTicks
      // 3, a gap of five ticks gives three repeats and then two neutral inputs.
      --repeatLeft;
      host.applyInput("guest", lastInput);
    } else {
      host.applyInput("guest", std::array<std::uint8_t, 3>{});
    }
    host.tick();
    if (t % net.snapshotEvery == 0 || host.finished) {
      // The snapshot of a finished match skips the loss draw and is always sent, as no later one
      // would make up for it.
      bool lost = !host.finished && link.nextDouble() < net.snapshotLoss;
      // A jitter of 2 draws 0 to 4 and shifts it to -2 to 2. It is drawn for lost snapshots as
      // well.
      int jitter = net.snapshotJitter > 0
                       ? link.nextInt(2 * net.snapshotJitter + 1) - net.snapshotJitter
                       : 0;
      if (!lost) {
        auto b = host.snapshot();
        // Jitter larger than the latency could put the arrival in the past; the floor of 1 makes
        // the next tick the earliest.
        toGuest.push_back({t + std::max(1, net.snapshotLatency + jitter), host.currentTick(),
                           lastApplied, appliedAny, std::vector<std::uint8_t>(b.begin(), b.end())});
      }
    }

    // Guest: snapshots that arrive now, in arrival order.
    std::stable_sort(
        toGuest.begin(), toGuest.end(),
        [](const SnapshotPacket& a, const SnapshotPacket& b) { return a.arrive < b.arrive; });
    // The sort is stable, so snapshots due on the same tick are handled in the order they were
    // sent.
    while (!toGuest.empty() && toGuest.front().arrive <= t) {
      deliverSnapshot(toGuest.front());
      toGuest.erase(toGuest.begin());
    }
    guest.decayCorrection(1.0 / 30);
  }
  // The last snapshot of a finished match reaches the guest in the end.
  std::stable_sort(
      toGuest.begin(), toGuest.end(),
      [](const SnapshotPacket& a, const SnapshotPacket& b) { return a.arrive < b.arrive; });
  for (const auto& s : toGuest) deliverSnapshot(s);
  // t was raised after the last pass, so it equals the number of ticks the host played.
  report.ticks = t;
  report.hostResult = host.resultJson().dump();
  report.guestResult = guest.resultJson().dump();
  return report;
}

InputPolicy wanderer(std::uint32_t seed) {
  struct State {
    SeededRandom r;
    CookInput in;
    int until = 0;
  };
  // The state sits behind a shared pointer because std::function may be copied; copies go on with
  // the same random stream instead of restarting it.
  auto st = std::make_shared<State>(State{SeededRandom(seed), {}, 0});
  return [st](const CookSim&, int tick) {
    static constexpr int kAxis[] = {-127, -80, 0, 80, 127};
    if (tick >= st->until) {
      st->in.dx = kAxis[st->r.nextInt(5)];
      st->in.dy = kAxis[st->r.nextInt(5)];
      st->in.buttons = st->r.nextInt(6) == 0 ? 8 : 0;
      // A stick position lasts 4 to 33 ticks. The dash button, drawn one time in six, is cleared
      // on the next tick by the branch below.
      st->until = tick + 4 + st->r.nextInt(30);
    } else {
      st->in.buttons = 0;
    }
    return st->in;
  };
}

}  // namespace qv::games::cook::testing
