// Two runners on virtual time, over a lossy, reordering frame fabric or a
// scripted link: lockstep of host and guest, the host's input hold and peer
// cover, silence, abandonment, loss and voice supervision, snapshot rates.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "feature_api/hubs.h"
#include "games_core/fnv32.h"
#include "games_core/realtime_link.h"
#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/realtime/testing/test_sim.h"

namespace qv::games {
namespace {

using Bytes = std::vector<std::uint8_t>;
using rt::testing::TestSim;

// Host and guest sims that remember the hash of every snapshot they made or
// restored, by simulation tick.
class HashingSim final : public TestSim {
 public:
  using TestSim::TestSim;
  std::span<const std::uint8_t> snapshot() override {
    auto s = TestSim::snapshot();
    made[tickCount()] = fnv32(s);
    return s;
  }
  bool restore(std::span<const std::uint8_t> bytes) override {
    if (!TestSim::restore(bytes)) return false;
    // Recorded after the base class has restored, so tickCount() is the tick of the snapshot and
    // the entry can be looked up under the same key in the host's `made`.
    restored[tickCount()] = fnv32(bytes);
    return true;
  }
  std::map<std::uint32_t, std::uint32_t> made, restored;
};

struct Lines {
  std::vector<std::string> all;
  // The sink keeps a pointer to this object, so a Lines must stay in place and outlive the runner
  // that was given it. Pair and Solo declare theirs before the runners for that reason.
  rt::DiagFn fn() {
    return [this](std::string_view k, const std::string& t) {
      all.push_back(std::string(k) + " " + t);
    };
  }
  // Matches against "key text", so a prefix may reach into the text, as "rt.shed level=" does.
  int count(std::string_view prefix) const {
    int n = 0;
    for (const auto& l : all) n += l.starts_with(prefix);
    return n;
  }
};

// Frames between two links: each lost with `loss`, delayed by `minMs` plus
// up to `jitterMs`, so later frames can overtake earlier ones.
struct Fabric {
  Fabric(base::VirtualScheduler& s, double loss, int minMs, int jitterMs, std::uint32_t seed)
      : scheduler(s), loss(loss), minMs(minMs), jitterMs(jitterMs), rng(seed) {}
  // cut: a mask of frame kinds (bit 1 << kind) that never arrive.
  RealtimeLink::SendFn to(RealtimeLink** peer, const unsigned* cut) {
    // `peer` is the address of a pointer that is read on delivery: each link needs its send
    // function before the other link exists. Cut and lost frames still return true, since a sender
    // on a real lossy link would not learn of the loss either.
    return [this, peer, cut](std::span<const std::uint8_t> frame) {
      if ((*cut >> (frame[0] & 7) & 1) != 0) return true;
      if (std::uniform_real_distribution<>(0, 1)(rng) < loss) return true;
      // The modulo adds 0 to jitterMs - 1 milliseconds, drawn for each frame, which is what lets a
      // later frame land first. No jitter must skip the modulo, as it would divide by zero.
      const int ms = minMs + (jitterMs > 0 ? static_cast<int>(rng() % jitterMs) : 0);
      Bytes copy(frame.begin(), frame.end());
      flights.push_back(scheduler.after(base::Millis(ms), [peer, copy] {
        if (*peer != nullptr) (*peer)->receiveRaw(copy);
      }));
      // Flights that have landed are swept only once the list is long, so a run of minutes neither
      // grows without limit nor scans the list at every frame.
      if (flights.size() > 4096)
        flights.remove_if([](const base::TimerHandle& h) { return !h.active(); });
      return true;
    };
  }
  base::VirtualScheduler& scheduler;
  double loss;
  int minMs, jitterMs;
  std::mt19937 rng;
  std::list<base::TimerHandle> flights;
};

struct Pair {
  explicit Pair(double loss = 0, int minMs = 30, int jitterMs = 0, std::size_t stateSize = 300)
      : fabric(scheduler, loss, minMs, jitterMs, 5),
        hostSim({"h", "g"}, stateSize),
        guestSim({"h", "g"}, stateSize),
        hostLink(fabric.to(&guestEnd, &cutToGuest), clock),
        guestLink(fabric.to(&hostEnd, &cutToHost), clock),
        host({hostLink, hostLines.fn(), true, hostStats, "g", "h", hostSim, scheduler, clock}),
        guest(
            {guestLink, guestLines.fn(), false, guestStats, "h", "g", guestSim, scheduler, clock}) {
    // Set only now that both links are built; until then the fabric finds null and drops what
    // arrives.
    hostEnd = &hostLink;
    guestEnd = &guestLink;
    // The guest's input cycles through 1, 2 and 3 so that a lost, repeated or misplaced input
    // changes the state, while the host plays a constant 2.
    guest.inputSource = [this] {
      return Bytes{static_cast<std::uint8_t>(1 + (guestInputs++ % 3))};
    };
    host.inputSource = [] { return Bytes{2}; };
    // The checkpoint goes straight from host to guest and skips the fabric, so a resync in these
    // tests can't itself be lost.
    guest.control = [this](const std::string& op, const Json&) {
      if (op == "resync") {
        if (auto cp = host.checkpointJson()) guest.applyCheckpoint(*cp);
      }
    };
  }
  void start() {
    host.start();
    guest.start();
  }
  void run(int ms) { scheduler.advance(base::Millis(ms)); }

  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  Fabric fabric;
  HashingSim hostSim, guestSim;
  unsigned cutToGuest = 0, cutToHost = 0;
  RealtimeLink* hostEnd = nullptr;
  RealtimeLink* guestEnd = nullptr;
  RealtimeLink hostLink, guestLink;
  feature::LinkStatsHub hostStats{clock}, guestStats{clock};
  Lines hostLines, guestLines;
  int guestInputs = 0;
  // The runners come last because they hold references to the members above; they are therefore
  // built after them and destroyed before them.
  RealtimeSessionRunner host, guest;
};

TEST(RealtimeRunner, HostAndGuestAgreeAtEveryHashedTickOverALossyLink) {
  Pair p(0.10, 20, 15);  // 10 % loss, 20..35 ms: frames overtake each other
  p.start();
  p.run(120'000);
  EXPECT_NEAR(static_cast<double>(p.host.tick()), 3600, 6);
  int compared = 0;
  for (const auto& [tick, hash] : p.guestSim.restored) {
    // Two minutes at 30 ticks a second are 3600 ticks, so at most 60 of them are multiples of 60.
    // The guest's rt.drift lines must match this loop's count, which shows that the runner made
    // the same comparisons itself.
    if (tick % 60 != 0) continue;
    ASSERT_TRUE(p.hostSim.made.contains(tick)) << tick;
    EXPECT_EQ(hash, p.hostSim.made.at(tick)) << tick;
    ++compared;
  }
  EXPECT_GT(compared, 20);
  EXPECT_EQ(p.guestLines.count("rt.hash"), 0);
  EXPECT_EQ(p.guestLines.count("rt.drift"), compared);
  EXPECT_EQ(p.guest.badFrames(), 0);
  EXPECT_EQ(p.host.badFrames(), 0);
  EXPECT_GT(p.guest.snapshotsApplied(), 1000);
  // The host played the guest's inputs: its chef moved nearly as far.
  EXPECT_GT(p.hostSim.position(1), 3000);
  EXPECT_FALSE(p.host.stale());
  EXPECT_FALSE(p.host.autoPaused());
}

TEST(RealtimeRunner, ALatePollRunsFiveTicksAndDropsTheRest) {
  Pair p;
  p.start();
  p.run(1000);
  const auto before = p.host.tick();
  // Moves the clock without running timers, as a blocked event loop would. 200 ms is worth six
  // ticks; the next poll runs five and forgets the rest, and the following 100 ms adds about
  // three, hence 8.
  p.clock.advance(std::chrono::microseconds(200'000));  // the loop stalled
  p.run(0);
  EXPECT_EQ(p.host.tick() - before, 5);
  p.run(100);
  EXPECT_NEAR(static_cast<double>(p.host.tick() - before), 8, 1);
}

// One runner whose link goes nowhere; the test hands it frames.
struct Solo {
  explicit Solo(bool isHost)
      : sim({"h", "g"}, 64),
        link(
            [this](std::span<const std::uint8_t> f) {
              sent.emplace_back(f.begin(), f.end());
              return true;
            },
            clock),
        runner({link, lines.fn(), isHost, stats, isHost ? "g" : "h", isHost ? "h" : "g", sim,
                scheduler, clock}) {
    // Logs a control as its name plus the reason, if there is one, so that a test can compare with
    // plain text such as "pause slow".
    runner.control = [this](const std::string& op, const Json& m) {
      controls.push_back(op + (m.contains("why") ? " " + m["why"].get<std::string>() : ""));
    };
    runner.onEnd = [this](RealtimeEnd e) { ends.push_back(e); };
  }
  // Packs all the given sequence numbers into one frame of kind 0, each with the one-byte input 1.
  void inputs(std::vector<std::uint16_t> seqs) {
    std::vector<rt::InputEntry> entries;
    for (auto s : seqs) entries.push_back({s, 0, Bytes{1}});
    Bytes payload;
    rt::encodeInputs(0, entries, payload);
    frame(0, payload);
  }
  // Puts the three-byte frame header (kind, then the sequence number, high byte first) in front of
  // the payload and hands it to the link as if it had just arrived. The number rises with each
  // frame, so the link sees no loss unless ping() skips some.
  void frame(std::uint8_t kind, const Bytes& payload) {
    Bytes f{kind, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq & 0xFF)};
    f.insert(f.end(), payload.begin(), payload.end());
    link.receiveRaw(f);
    ++seq;
  }
  // A ping from the peer; skipping sequence numbers makes loss.
  void ping(int skip = 0) {
    seq = static_cast<std::uint16_t>(seq + skip);
    frame(2, Bytes{0, 0, 0, 1});
  }
  void run(int ms) { scheduler.advance(base::Millis(ms)); }
  // Looks from the newest sent frame backwards for kind 1 and drops the three header bytes before
  // parsing.
  std::optional<rt::SnapshotHeader> lastSnapshot() const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if ((*it)[0] == 1) return rt::parseSnapshotHeader(std::span(*it).subspan(3));
    }
    return std::nullopt;
  }

  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  TestSim sim;
  std::vector<Bytes> sent;
  RealtimeLink link;
  feature::LinkStatsHub stats{clock};
  Lines lines;
  RealtimeSessionRunner runner;
  std::vector<std::string> controls;
  std::vector<RealtimeEnd> ends;
  std::uint16_t seq = 1;
};

// The position adds up the input bytes played, so it tells how often an input was used: three
// fresh ticks and five held ones give 8, although the run goes on for two seconds. With a cover
// that returns 2, the position is twice the tick count, so the guest's own inputs left no trace.
TEST(RealtimeRunner, HostHoldsTheLastGuestInputFiveTicksThenPlaysEmpty) {
  Solo s(true);
  s.runner.start();
  s.run(40);
  s.inputs({1, 2, 3});
  s.run(2000);
  // Three inputs of one step, the last one held five more ticks.
  EXPECT_EQ(s.sim.position(1), 3 + 5);

  Solo covered(true);
  covered.runner.setPeerCover([] { return Bytes{2}; });
  covered.runner.start();
  covered.run(40);
  covered.inputs({1, 2, 3});  // taken and acknowledged, not applied
  covered.run(1000);
  EXPECT_EQ(covered.sim.position(1), 2 * covered.runner.tick());
}

TEST(RealtimeRunner, SilenceMarksStaleThenEndsUnlessAPeerCoverPlays) {
  Solo s(true);
  s.runner.start();
  s.run(3500);
  EXPECT_TRUE(s.runner.stale());
  EXPECT_EQ(s.lines.count("rt.freeze"), 1);
  const auto frozen = s.runner.tick();
  s.run(1000);
  EXPECT_EQ(s.runner.tick(), frozen);  // halted
  // One frame from the peer ends the silence. The snapshot sent after it has to be a full one,
  // because the guest may no longer hold a base to apply a delta to.
  s.inputs({1});
  s.run(200);
  EXPECT_FALSE(s.runner.stale());
  ASSERT_TRUE(s.lastSnapshot());
  EXPECT_FALSE(s.lastSnapshot()->delta());
  // This is a second, longer silence, counted from the input above. It ends the match once, as
  // lost, and stops the runner.
  s.run(25'000);
  EXPECT_EQ(s.ends, std::vector<RealtimeEnd>{RealtimeEnd::lost});
  EXPECT_FALSE(s.runner.started());

  Solo covered(true);
  covered.runner.setPeerCover([] { return Bytes{}; });
  covered.runner.start();
  covered.run(30'000);
  EXPECT_TRUE(covered.ends.empty());
  EXPECT_TRUE(covered.runner.stale());
  // Thirty seconds at 30 ticks a second would be 900; the margin allows for start-up.
  EXPECT_GT(covered.runner.tick(), 850);  // the cover keeps the host going
}

TEST(RealtimeRunner, NinetySecondsHeldIsAbandoned) {
  Solo s(true);
  s.runner.start();
  s.runner.setPaused(true);
  s.runner.setPeerPaused(true, "slow");
  EXPECT_EQ(s.runner.peerWhy(), "slow");
  // No frame arrives during these 89 seconds either, so the case also shows that silence does not
  // end a match that is held; only the longer limit for a hold does.
  s.run(89'000);
  EXPECT_TRUE(s.ends.empty());
  s.run(2'000);
  EXPECT_EQ(s.ends, std::vector<RealtimeEnd>{RealtimeEnd::abandoned});
}

TEST(RealtimeRunner, LossyLinkDegradesThenPausesAndRecovers) {
  Solo s(true);
  s.runner.setPeerCover([] { return Bytes{}; });  // keeps silence out of it
  s.runner.start();
  std::vector<bool> degraded;
  for (int second = 0; second < 10; ++second) {
    // Each ping skips one number, so four of eight frames are missing every second. The degraded
    // flag appears in the third second, not on the first bad sample.
    for (int i = 0; i < 4; ++i) s.ping(1);  // half of the frames lost
    s.run(1000);
    degraded.push_back(s.runner.degraded());
  }
  EXPECT_EQ(degraded,
            (std::vector<bool>{false, false, true, true, true, true, true, true, true, true}));
  EXPECT_TRUE(s.runner.autoPaused());
  EXPECT_EQ(s.runner.autoWhy(), "slow");
  EXPECT_EQ(s.controls, std::vector<std::string>{"pause slow"});
  for (int second = 0; second < 5; ++second) {
    for (int i = 0; i < 4; ++i) s.ping();
    s.run(1000);
  }
  EXPECT_FALSE(s.runner.autoPaused());
  EXPECT_EQ(s.controls.back(), "resume");
}

TEST(RealtimeRunner, VoiceTroubleShedsLevelsPausesAndLifts) {
  Solo s(true);
  s.runner.setPeerCover([] { return Bytes{}; });
  s.runner.start();
  std::vector<int> levels;
  for (int second = 0; second < 12; ++second) {
    s.stats.reportAudio(2);
    s.run(1000);
    levels.push_back(s.runner.shedLevel());
    if (second == 6) {
      EXPECT_EQ(s.runner.snapshotHz(), 10);
    }
  }
  // Each level takes three seconds of bad voice reports: 1 appears in the third second, 2 in the
  // sixth, 3 in the ninth, and 4, which pauses the game, in the twelfth.
  EXPECT_EQ(levels, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4}));
  EXPECT_EQ(s.lines.count("rt.shed level="), 4);
  EXPECT_TRUE(s.runner.autoPaused());
  EXPECT_EQ(s.controls, std::vector<std::string>{"pause voice"});
  s.run(4000);  // the last report ages out after 3 s
  s.run(9000);
  EXPECT_FALSE(s.runner.autoPaused());
  // Recovery is slower than shedding. Of these 13 seconds the first three still count the old
  // report, and about ten good seconds win back a single level; the next ten win back one more.
  EXPECT_EQ(s.runner.shedLevel(), 3);
  EXPECT_EQ(s.controls.back(), "resume");
  s.run(10'000);
  EXPECT_EQ(s.runner.shedLevel(), 2);
}

TEST(RealtimeRunner, GuestAsksForAResyncWhenSnapshotsStop) {
  Pair p;
  std::vector<std::int64_t> at;
  // Replaces Pair's handler, which would answer with a checkpoint at once and so hide how often
  // the guest asks.
  p.guest.control = [&](const std::string& op, const Json&) {
    if (op == "resync") at.push_back(p.clock.monotonicMs());
  };
  p.start();
  p.run(3000);
  EXPECT_TRUE(at.empty());
  // Bit 1 stands for frame kind 1. The link stays alive through its pongs, so what is tested is
  // the lack of snapshots and not the silence rule.
  p.cutToGuest = 1u << 1;  // snapshots only: pongs still come back
  const std::int64_t cut = p.clock.monotonicMs();
  p.run(10'000);
  ASSERT_GE(at.size(), 3u);
  EXPECT_LE(at[0] - cut, 2100);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GT(at[i] - at[i - 1], 2000);
  EXPECT_EQ(p.guestLines.count("rt.resync no snapshot for "), static_cast<int>(at.size()));
  // A checkpoint brings the guest back at once.
  p.cutToGuest = 0;
  const auto applied = p.guest.snapshotsApplied();
  p.guest.applyCheckpoint(*p.host.checkpointJson());
  EXPECT_EQ(p.guest.snapshotsApplied(), applied + 1);
  // After 13 seconds the host is near tick 390, so the 16-bit mask changes nothing here; it only
  // matters past 65535.
  EXPECT_EQ(p.guest.tick(), p.host.tick() & 0xFFFF);
}

TEST(RealtimeRunner, SnapshotRateFollowsTheLink) {
  struct Case {
    const char* what;
    double loss;
    bool relayed;
    int hz;
  } cases[] = {
      {"lean, 60 ms", 0.0, false, 20},
      {"relayed", 0.0, true, 12},
      {"lossy", 0.2, false, 15},
  };
  for (const auto& c : cases) {
    Pair p(c.loss, 30, 0);
    p.start();
    if (c.relayed) p.hostStats.reportLink(true, 60);
    p.run(2500);
    // Reported again just before the check, so that the rate rests on a fresh report and not on
    // one 2.5 seconds old.
    if (c.relayed) p.hostStats.reportLink(true, 60);
    EXPECT_EQ(p.host.snapshotHz(), c.hz) << c.what;
    EXPECT_EQ(p.host.renderDelayMs(), c.relayed ? 150 : 100) << c.what;
  }
}

TEST(RealtimeRunner, FinishedHostSendsItsResultAndFourFullSnapshots) {
  Solo s(true);
  // This sim finishes at tick 30, one second in. The second runner borrows the clock, scheduler
  // and `sent` list of `s`, whose own runner is never started.
  TestSim finishing({"h", "g"}, 64, 30);
  RealtimeLink link(
      [&](std::span<const std::uint8_t> f) {
        s.sent.emplace_back(f.begin(), f.end());
        return true;
      },
      s.clock);
  RealtimeSessionRunner runner(
      {link, s.lines.fn(), true, s.stats, "g", "h", finishing, s.scheduler, s.clock});
  std::vector<Json> results;
  runner.onFinish = [&](const Json& r) { results.push_back(r); };
  runner.setPeerCover([] { return Bytes{}; });
  runner.start();
  s.run(1100);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["stars"], 2);
  EXPECT_TRUE(runner.finished());
  const auto sentAtFinish = s.sent.size();
  s.run(6000);
  int fulls = 0;
  for (std::size_t i = sentAtFinish; i < s.sent.size(); ++i) {
    // Counts the snapshot frames sent after the finish. The simulation stands still at tick 30 by
    // then, so these are repeats that give the guest more than one chance to see the end.
    fulls += s.sent[i][0] == 1;
  }
  EXPECT_EQ(fulls, 4);
  EXPECT_EQ(runner.tick(), 30);
}

}  // namespace
}  // namespace qv::games
