// Three group media over the fake forwarder on loopback UDP, on the Qt loop
// and real time: keys agreed through an in-memory switch, sealed audio to
// playout, level bytes on the wire, blocks, faults of the forwarder, the
// send limit and stopping.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "fake_forwarder/fake_forwarder.h"
#include "lean/lean_device_key.h"
#include "room_lean/group/group_key_agent.h"
#include "room_lean/group/group_keyring.h"
#include "room_lean/group/lean_group_media.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::group {
namespace {

using std::chrono_literals::operator""ms;
using Bytes = std::vector<uint8_t>;
using v2::testing::capture;

constexpr uint32_t kMediaGroup = 0x0C0D0E;

// Returns whether done held within ms. With a predicate that stays false it is a plain pause.
bool settleUntil(const std::function<bool()>& done, int ms = 10000) {
  return tools::FakeForwarder::waitUntil(done, ms);
}

// One frame as playout got it. The audio is copied out, so it can be compared after the call that
// brought it.
struct Played {
  std::string from;
  int64_t frame = 0;
  Bytes bytes;
  bool voiced = false;
  int ms = 0;
  int kind = 0;
};

// Everything one participant needs, with what its playout was told. media stands last and so is
// destroyed first, as it refers to the key and, through its playback, to this struct.
struct Member {
  std::string id;
  uint8_t slot = 0;
  std::unique_ptr<lean::InMemoryLeanDeviceKey> key;
  std::vector<Played> played;
  std::vector<std::string> gone;
  std::set<std::string> engineBlocked;
  std::unique_ptr<LeanGroupMedia> media;
};

// Writes into the Member it was made for. The members live in a std::map, whose elements do not
// move, so the reference holds.
class RecordingPlayback final : public GroupPlayback {
 public:
  explicit RecordingPlayback(Member& m) : m_(m) {}
  void play(const std::string& from, const room_media::LeanInboundFrame& f) override {
    m_.played.push_back({from, f.frameNumber, f.copyOpus(), f.voiced, f.frameMs, f.kind});
  }
  void gone(const std::string& id) override { m_.gone.push_back(id); }

 private:
  Member& m_;
};

class LeanGroupMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(forwarder.start());
    int slot = 0;
    for (const char* id : {"a", "b", "c"}) {
      tools::SeatToken token{};
      // The same formula as in make(). If the two differed, the seat would carry a token the
      // forwarder does not know.
      token.fill(static_cast<uint8_t>(0x40 + slot));
      forwarder.addSeat(kMediaGroup, static_cast<uint8_t>(slot), token);
      Member& m = members[id];
      m.id = id;
      m.slot = static_cast<uint8_t>(slot++);
      m.key = std::make_unique<lean::InMemoryLeanDeviceKey>();
    }
    // A second pass, because isAllowedKey reads the keys of all members, so each key has to exist
    // before a medium can run.
    for (auto& [id, m] : members) m.media = make(m);
  }
  void TearDown() override {
    // The ticker goes first, so no new tick reaches a medium that is being stopped.
    ticker.cancel();
    for (auto& [id, m] : members) {
      auto stopping = capture(m.media->stop());
      settleUntil([&] { return stopping->done; });
    }
    deliveries.clear();
    settleUntil([] { return false; }, 50);
  }

  std::unique_ptr<LeanGroupMedia> make(Member& m) {
    // The agent takes a reference to the keyring and the medium takes it over at the end. Moving
    // the unique_ptr leaves the keyring where it is, so the agent's reference stays good.
    auto ring = std::make_unique<GroupKeyring>(m.slot);
    GroupKeyAgent::Config c;
    c.room = "call-42";
    c.self = m.id;
    c.slot = m.slot;
    c.deviceKey = m.key.get();
    // Stands in for the list of known devices: a key passes if it is the public key of one of the
    // three members.
    c.isAllowedKey = [this](std::span<const uint8_t, 32> k) {
      for (const auto& [id, other] : members) {
        if (std::equal(k.begin(), k.end(), other.key->publicKey().begin())) return true;
      }
      return false;
    };
    // The sender's id is copied into the lambda, as c is moved away and the callback is used
    // later.
    c.sendGk = [this, from = m.id](std::string to, std::string text) {
      return relay(from, std::move(to), std::move(text));
    };
    c.minRotationMs = 300;  // keeps the real-time test short
    auto agent = std::make_unique<GroupKeyAgent>(std::move(c), *ring, clock, scheduler);
    app::GroupSeat seat;
    seat.relayAddr = "127.0.0.1:" + std::to_string(forwarder.udpPort());
    seat.groupId = kMediaGroup;
    seat.slot = m.slot;
    seat.token.fill(static_cast<uint8_t>(0x40 + m.slot));
    LeanGroupLink::Options o;
    o.addresses = [] { return std::set<std::string>{"10.0.0.3"}; };
    auto link = std::make_unique<LeanGroupLink>(seat, clock, scheduler, std::move(o));
    // The pointer lets the block check below look at engineBlocked at each call, so a test may add
    // an id while media run.
    Member* self = &m;
    return std::make_unique<LeanGroupMedia>(
        std::move(agent),
        [self](const std::string& id) { return self->engineBlocked.count(id) > 0; },
        std::move(link), std::make_unique<RecordingPlayback>(m), std::move(ring), clock, scheduler);
  }

  // The key messages of the members travel here, not over the forwarder. Delivery waits for the
  // next turn of the loop, so a receiver's handler does not run inside the sender's call. The
  // parameters are values because the coroutine must not depend on the caller's strings. A message
  // to an unknown member is dropped and still reported as sent.
  QCoro::Task<bool> relay(std::string from, std::string to, std::string text) {
    deliveries.push_back(scheduler.after(0ms, [this, from, to, text] {
      auto it = members.find(to);
      if (it != members.end()) base::runDetached(it->second.media->onGk(from, text), "gk");
    }));
    co_return true;
  }

  LeanGroupMedia& media(const std::string& id) { return *members.at(id).media; }

  // All three bound and on one epoch with every member known.
  void startAll() {
    std::vector<std::shared_ptr<v2::testing::Outcome<bool>>> starts;
    // All three are started before any is waited for, so they bind and agree on keys side by side.
    for (auto& [id, m] : members) starts.push_back(capture(m.media->start({"a", "b", "c"})));
    ASSERT_TRUE(settleUntil([&] {
      return std::all_of(starts.begin(), starts.end(), [](auto& s) { return s->done; });
    }));
    for (auto& s : starts) ASSERT_TRUE(s->value && *s->value);
    // Nothing else in this fixture drives the media's periodic work, and key agreement is waited
    // for with this running.
    ticker = scheduler.every(250ms, [this] {
      for (auto& [id, m] : members) base::runDetached(m.media->tick(), "tick");
    });
    ASSERT_TRUE(settleUntil([&] {
      // The epoch of a is the reference, and it counts once no rotation is pending there. The
      // others must have the same one and each know two peers; otherwise a frame sent early could
      // meet a receiver without its key.
      const auto e = media("a").agent().epoch();
      if (!e || media("a").agent().rotationPending()) return false;
      for (auto& [id, m] : members) {
        if (!m.media->active() || m.media->agent().epoch() != e ||
            m.media->agent().members().size() != 2) {
          return false;
        }
      }
      return true;
    }));
  }

  // Declared ahead of the members built on them and so destroyed after them. The ticker is last
  // and goes first.
  base::RealClock clock;
  base::QtScheduler scheduler;
  tools::FakeForwarder forwarder;
  std::map<std::string, Member> members;
  std::vector<base::TimerHandle> deliveries;
  base::TimerHandle ticker;
};

TEST_F(LeanGroupMediaTest, SealedAudioReachesPlayoutWithSenderKindAndVoicedFlag) {
  EXPECT_FALSE(media("a").sendRange(1, Bytes(60, 1), 0, 60, 20, true)) << "not active yet";
  startAll();
  struct Send {
    int64_t tick;
    size_t length;
    int ms;
    bool voiced;
  };
  // Tick, length, duration and voiced flag. The lengths pick the kind: 60 and 30 bytes arrive as
  // kind 0, 2 bytes as kind 1 and an empty frame as kind 2.
  const Send sends[] = {{11, 60, 20, false},
                        {12, 60, 20, true},
                        {13, 30, 20, true},
                        {14, 2, 40, true},
                        {15, 0, 20, false}};
  const Bytes buffer(100, 0x5C);
  for (const auto& s : sends) {
    // The range starts at offset 7 and the longest ends at 67 of 100. The buffer has one value
    // throughout, so the comparison below proves length and content, not the offset.
    ASSERT_TRUE(media("a").sendRange(s.tick, buffer, 7, s.length, s.ms, s.voiced));
  }
  ASSERT_TRUE(settleUntil(
      [&] { return members.at("b").played.size() == 5 && members.at("c").played.size() == 5; }));
  EXPECT_EQ(media("a").counters().sent, 5);
  const int kinds[] = {0, 0, 0, 1, 2};
  for (const char* id : {"b", "c"}) {
    const auto& played = members.at(id).played;
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(testing::Message() << id << " " << i);
      EXPECT_EQ(played[i].from, "a");
      EXPECT_EQ(played[i].frame, sends[i].tick);
      EXPECT_EQ(played[i].bytes, Bytes(sends[i].length, 0x5C));
      EXPECT_EQ(played[i].voiced, sends[i].voiced);
      EXPECT_EQ(played[i].ms, sends[i].ms);
      EXPECT_EQ(played[i].kind, kinds[i]);
    }
    EXPECT_EQ(media(id).counters().received, 5);
    EXPECT_TRUE(media(id).heard("a"));
    // c has sent nothing, so b has not heard it. For c itself the same check shows that its own id
    // is not counted.
    EXPECT_FALSE(media(id).heard("c"));
    EXPECT_EQ(media(id).speakers(), (std::set<std::string>{"a"}));
  }
  // On the wire: the level bytes of the sequence, and nothing in the clear.
  std::vector<uint8_t> levels;
  for (const auto& d : forwarder.data()) {
    const auto* p = reinterpret_cast<const uint8_t*>(d.payload.constData());
    auto h = GroupHeader::parse(std::span(p, static_cast<size_t>(d.payload.size())));
    ASSERT_TRUE(h);
    if (d.slot == 0) levels.push_back(h->level);
    // Beyond the 24 bytes of the shortest sealed frame at least 8 bytes of audio are wanted, since
    // a shorter frame could not hold the run searched for. That leaves the frames of 60 and 30
    // bytes.
    if (d.payload.size() > 24 + 8) {
      EXPECT_EQ(d.payload.indexOf(QByteArray(8, 0x5C)), -1);
    }
  }
  // The two longer voiced frames show a level of their own. The unvoiced frames carry 0x7F, and so
  // does the two-byte one although it was sent as voiced.
  EXPECT_EQ(levels, (std::vector<uint8_t>{0x7F, 0x94, 0xB2, 0x7F, 0x7F}));
  EXPECT_EQ(members.at("a").played.size(), 0u) << "no echo of own frames";
  // Nobody is pinned: the mask is 0 and no keep-alive carries pins.
  media("a").pin();
  settleUntil([] { return false; }, 50);
  for (const auto& k : forwarder.keepAlives()) EXPECT_FALSE(k.pins);
}

TEST_F(LeanGroupMediaTest, BlockedSendersAreDroppedAndCounted) {
  startAll();
  auto blocking = capture(media("b").blockPeer("c"));
  ASSERT_TRUE(settleUntil([&] { return blocking->done; }));
  EXPECT_EQ(members.at("b").gone, (std::vector<std::string>{"c"}));
  // One bit per slot: c has slot 2, so the mask is 4.
  EXPECT_EQ(media("b").keyring().denyMask(), 1u << 2);
  // This block is known to the callback given to the medium and to nothing else. No keyring is
  // told, yet the frame is dropped and counted the same way.
  members.at("a").engineBlocked.insert("c");  // blocked by the engine only
  ASSERT_TRUE(media("c").sendRange(1, Bytes(40, 9), 0, 40, 20, true));
  ASSERT_TRUE(media("a").sendRange(1, Bytes(40, 8), 0, 40, 20, true));
  // c sends to two that block it, one drop each, while the frame of a still reaches c, so the
  // block works in one direction.
  ASSERT_TRUE(settleUntil([&] {
    return media("b").counters().dropped == 1 && media("a").counters().dropped == 1 &&
           media("c").counters().received == 1;
  }));
  EXPECT_EQ(members.at("b").played.size(), 1u);
  EXPECT_EQ(members.at("b").played[0].from, "a");
  EXPECT_TRUE(members.at("a").played.empty());

  auto unblocking = capture(media("b").unblockPeer("c"));
  ASSERT_TRUE(settleUntil([&] { return unblocking->done; }));
  EXPECT_EQ(media("b").keyring().denyMask(), 0u);
  // Heard again without a restart. The frame dropped earlier is not made up for, so playout of b
  // grows by one.
  ASSERT_TRUE(media("c").sendRange(2, Bytes(40, 9), 0, 40, 20, true));
  ASSERT_TRUE(settleUntil([&] { return members.at("b").played.size() == 2; }));
  EXPECT_EQ(members.at("b").played[1].from, "c");
}

TEST_F(LeanGroupMediaTest, AlteredAndRepeatedFramesAreCountedNotPlayed) {
  startAll();
  // One datagram is altered before the forwarder passes it on, so both receivers count a bad tag
  // for the same frame.
  forwarder.faults().tamperData = 1;
  ASSERT_TRUE(media("a").sendRange(1, Bytes(50, 1), 0, 50, 20, true));
  ASSERT_TRUE(settleUntil(
      [&] { return media("b").counters().badTag == 1 && media("c").counters().badTag == 1; }));
  forwarder.faults().duplicateData = true;
  ASSERT_TRUE(media("a").sendRange(2, Bytes(50, 1), 0, 50, 20, true));
  ASSERT_TRUE(settleUntil(
      [&] { return media("b").counters().replay == 1 && media("c").counters().replay == 1; }));
  // The copy was counted as a replay and the altered frame as a bad tag, which leaves one frame
  // received and played.
  EXPECT_EQ(members.at("b").played.size(), 1u);
  EXPECT_EQ(media("b").counters().received, 1);

  // A malformed frame, and one that claims b's own slot, change no counter.
  forwarder.faults().duplicateData = false;
  // Taken after both faults have been counted, as the base for comparing the whole set of
  // counters.
  const LeanGroupCounters before = media("b").counters();
  // 30 bytes is long enough for the link to pass it on, so the medium is what has to refuse it.
  Bytes junk(30, 0x11);
  ASSERT_TRUE(media("a").link().sendPayload(junk));
  Bytes own = media("a").keyring().seal(0x90, false, Bytes(10, 2), true, 50);
  // Byte 1 of the sealed frame is the sender's slot. b must not take a frame under its own slot
  // for one from a peer.
  own[1] = 1;  // b's slot
  ASSERT_TRUE(media("a").link().sendPayload(own));
  // Sent last as a marker: when b has played it, the two before it have been through b as well,
  // and the counters can be compared.
  ASSERT_TRUE(media("a").sendRange(51, Bytes(50, 1), 0, 50, 20, true));  // after the tick above
  ASSERT_TRUE(settleUntil([&] { return members.at("b").played.size() == 2; }));
  LeanGroupCounters expected = before;
  expected.received += 1;
  EXPECT_EQ(media("b").counters(), expected);
}

TEST_F(LeanGroupMediaTest, AtMostEightFramesWaitAndAStoppedMediaSendsNothing) {
  startAll();
  const Bytes frame(40, 3);
  // The loop does not turn between these calls, so nothing leaves the queue and the ninth frame
  // finds it full.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(media("a").sendRange(100 + i, frame, 0, 40, 20, true));
  EXPECT_FALSE(media("a").sendRange(108, frame, 0, 40, 20, true));
  // 1200 bytes are asked of a 40-byte buffer. The refusal is counted along with the full queue,
  // which makes two.
  EXPECT_FALSE(media("a").sendRange(109, frame, 0, 1200, 20, true)) << "beyond the buffer";
  EXPECT_EQ(media("a").counters().sendDropped, 2);
  ASSERT_TRUE(settleUntil([&] { return members.at("b").played.size() == 8; }));
  EXPECT_EQ(media("a").counters().sent, 8);

  // A departed participant is forgotten by playout; then a stop forgets all.
  ASSERT_TRUE(media("c").sendRange(5, frame, 0, 40, 20, true));
  ASSERT_TRUE(settleUntil([&] { return media("b").heard("c"); }));
  // The new roster lacks c, so b drops it without a message from c itself.
  auto roster = capture(media("b").onRoster({"a", "b"}));
  ASSERT_TRUE(settleUntil([&] { return roster->done; }));
  EXPECT_EQ(members.at("b").gone, (std::vector<std::string>{"c"}));
  EXPECT_FALSE(media("b").heard("c"));

  auto stopping = capture(media("b").stop());
  ASSERT_TRUE(settleUntil([&] { return stopping->done; }));
  // The stop reports a, which was still known. c was reported when it left and is not named a
  // second time.
  EXPECT_EQ(members.at("b").gone, (std::vector<std::string>{"c", "a"}));
  EXPECT_FALSE(media("b").active());
  // The keyring gives up its sending key, so nothing can be sealed after a stop.
  EXPECT_FALSE(media("b").keyring().sendEpoch());
  EXPECT_FALSE(media("b").sendRange(200, frame, 0, 40, 20, true));
  // Stopping twice has to finish and must not report the peers again, as the teardown stops this
  // medium once more.
  auto again = capture(media("b").stop());
  ASSERT_TRUE(settleUntil([&] { return again->done; }));
  EXPECT_EQ(members.at("b").gone.size(), 2u);
  auto restart = capture(media("b").start({"a", "b"}));
  ASSERT_TRUE(settleUntil([&] { return restart->done; }));
  EXPECT_FALSE(*restart->value) << "a stopped media is not started again";
}

TEST_F(LeanGroupMediaTest, ALinkThatCannotBindFailsTheStart) {
  forwarder.faults().silent = true;
  auto start = capture(media("a").start({"a", "b", "c"}));
  // The seat has no stream endpoint, so the binds go over UDP until the link gives up, and 20 s
  // leaves room for that.
  ASSERT_TRUE(settleUntil([&] { return start->done; }, 20000));
  EXPECT_FALSE(*start->value);
  // A failed start must not leave the key agent running behind it.
  EXPECT_FALSE(media("a").agent().started());
}

}  // namespace
}  // namespace qv::group
