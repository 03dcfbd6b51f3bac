// The group link on virtual time over in-memory carriers: binding, the
// receive checks, the probe, recovery and its back-off, closing, the
// address watch.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "room_lean/group/sr1.h"
#include "room_lean/group/testing/memory_group_socket.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::group {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using testing::MemoryGroupHub;
using testing::MemoryGroupSocket;
using Bytes = std::vector<uint8_t>;
using v2::testing::capture;

constexpr uint32_t kGroup = 0x123456;
const Bytes kCookie(16, 0xC0);

// Slot 2 is the one expected in the datagrams the link sends. With a stream endpoint the link has
// a second carrier to fall back on.
app::GroupSeat seat(bool withStream = false) {
  app::GroupSeat s;
  s.relayAddr = "127.0.0.1:4000";
  s.groupId = kGroup;
  s.slot = 2;
  s.token.fill(0x77);
  if (withStream) s.streamEndpoint = "127.0.0.1:4433";
  return s;
}

// Kind byte, three bytes of id, then the cookie at 4 to 19.
Bytes challenge(uint32_t group = kGroup) {
  Bytes out(20, 0);
  out[0] = 0x44;
  Sr1::putId(std::span(out).subspan(1, 3), group);
  std::copy(kCookie.begin(), kCookie.end(), out.begin() + 4);
  return out;
}

Bytes ack(uint32_t group = kGroup) {
  Bytes out(4, 0);
  out[0] = 0x46;
  Sr1::putId(std::span(out).subspan(1, 3), group);
  return out;
}

bool isBind(const Bytes& b) {
  return Sr1::kindOf(b) == Sr1::kBindKind;
}
// Reads bytes 21 to 36, the cookie field, so it may be given a bind but not a shorter datagram. A
// bind without a cookie has zeros there.
bool hasCookie(const Bytes& b) {
  return !std::all_of(b.begin() + 21, b.begin() + 37, [](uint8_t x) { return x == 0; });
}

class GroupLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The forwarder: a challenge for a bind without cookie, an
    // acknowledgement for one with it, when its carrier kind answers.
    hub.onSend = [this](MemoryGroupSocket& s, const Bytes& d) {
      if (!isBind(d) || silent || (s.stream() ? !answerStream : !answerUdp)) return;
      s.deliver(hasCookie(d) ? ack() : challenge());
    };
  }
  void TearDown() override {
    // A test that has closed and reset its own link skips this. Advancing by 0 ms runs the tasks
    // that are already due, without which the close would not finish.
    if (link) {
      auto closing = capture(link->close());
      scheduler.advance(0ms);
    }
    link.reset();
    scheduler.advance(0ms);
  }

  void make(app::GroupSeat s = seat()) {
    // The lambda reads the fixture's addresses at each call, so assigning to that member is how a
    // test changes the network.
    link = std::make_unique<LeanGroupLink>(s, scheduler.clock(), scheduler,
                                           hub.options([this] { return addresses; }));
    sub = link->inbound().subscribe([this](const GroupInbound& in) {
      inbound.push_back({in.slot, Bytes(in.payload().begin(), in.payload().end())});
    });
  }
  bool connect() {
    auto out = capture(link->connect());
    // At most 200 steps of 100 ms, 20 s of virtual time, which is more than the 8 s of a full
    // round of binds.
    for (int i = 0; i < 200 && !out->done; ++i) scheduler.advance(100ms);
    return out->done && out->value && *out->value;
  }
  // from is a length of hub.sent noted earlier. The result is a copy, so it is not disturbed when
  // the hub records more datagrams.
  std::vector<testing::SentDatagram> bindsSince(size_t from) const {
    std::vector<testing::SentDatagram> out;
    for (size_t i = from; i < hub.sent.size(); ++i) {
      if (isBind(hub.sent[i].bytes)) out.push_back(hub.sent[i]);
    }
    return out;
  }

  // Stands first because the hub and the links are built on its clock.
  base::VirtualScheduler scheduler;
  MemoryGroupHub hub{scheduler.clock()};
  bool silent = false;
  bool answerUdp = true;
  bool answerStream = true;
  std::set<std::string> addresses{"10.0.0.2"};
  std::unique_ptr<LeanGroupLink> link;
  std::vector<std::pair<uint8_t, Bytes>> inbound;
  base::Subscription sub;
};

TEST_F(GroupLinkTest, BindsWithTheCookieAndChecksWhatArrives) {
  make();
  ASSERT_TRUE(connect());
  EXPECT_EQ(link->state(), GroupLinkState::bound);
  const auto binds = bindsSince(0);
  // The first bind draws the challenge, the second returns its cookie and draws the
  // acknowledgement.
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_FALSE(hasCookie(binds[0].bytes));
  EXPECT_EQ(Bytes(binds[1].bytes.begin() + 21, binds[1].bytes.begin() + 37), kCookie);
  EXPECT_FALSE(link->useStream());

  MemoryGroupSocket& s = *hub.latest();
  // 24 bytes is the shortest payload the link passes on; the next one, with 23, is refused.
  const Bytes media(24, 0x5E);
  Bytes data = Sr1::gdata(kGroup, media, 9);
  s.deliver(data);
  s.deliver(Sr1::gdata(kGroup, Bytes(23, 1), 9));  // shorter than a sealed frame
  s.deliver(Sr1::gdata(kGroup + 1, media, 9));     // another group
  s.deliver(Bytes{0x42, 0x56, 0x34, 0x12});        // a kind the forwarder never sends
  s.deliver(challenge());                          // no bind outstanding: ignored
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(inbound[0].first, 9);
  EXPECT_EQ(inbound[0].second, media);
  EXPECT_EQ(link->received(), 1);
  // The short one, the other group and the unknown kind. The late challenge counts neither as
  // received nor as invalid.
  EXPECT_EQ(link->invalid(), 3);

  EXPECT_TRUE(link->sendPayload(media));
  // The link puts its own slot 2 into what it sends; the 9 above was the slot of the sender.
  EXPECT_EQ(hub.sent.back().bytes, Sr1::gdata(kGroup, media, 2));
  link->setPins(5);
  EXPECT_EQ(hub.sent.back().bytes, Sr1::gkeep(kGroup, 5u, 2));
  const size_t before = hub.sent.size();
  link->setPins(5);  // unchanged: nothing sent
  EXPECT_EQ(hub.sent.size(), before);
  // A keep-alive goes out within these 5 s without a call and repeats the pins, so a lost one is
  // made good.
  scheduler.advance(5s);
  EXPECT_EQ(hub.sent.back().bytes, Sr1::gkeep(kGroup, 5u, 2));
}

TEST_F(GroupLinkTest, ASilentForwarderIsProbedAndAnAnswerKeepsTheLinkBound) {
  make();
  ASSERT_TRUE(connect());
  const size_t from = hub.sent.size();
  scheduler.advance(8s);
  EXPECT_TRUE(bindsSince(from).empty());
  scheduler.advance(1s);  // more than 8 s without a datagram
  const auto probe = bindsSince(from);
  ASSERT_EQ(probe.size(), 2u);  // the bind without cookie, answered at once with it
  EXPECT_FALSE(hasCookie(probe[0].bytes));
  EXPECT_TRUE(hasCookie(probe[1].bytes));
  // Equal times, because the hub answers inside the send and the link replies to the challenge
  // without waiting for a timer.
  EXPECT_EQ(probe[0].atMs, probe[1].atMs);
  scheduler.advance(5s);
  EXPECT_EQ(link->state(), GroupLinkState::bound);
  EXPECT_EQ(link->recoveries(), 0);
  EXPECT_EQ(bindsSince(from).size(), 2u);  // the acknowledgement ended the probe
}

TEST_F(GroupLinkTest, AnUnansweredProbeRecoversWithBackOffAndFailsAfter170Seconds) {
  make();
  ASSERT_TRUE(connect());
  silent = true;
  // Sockets are numbered in the order they open, so a higher number belongs to the recovery.
  const int firstSocket = hub.opened;
  scheduler.advance(12s);  // probe at 9 s, unanswered for more than 2.5 s
  ASSERT_EQ(link->state(), GroupLinkState::recovering);
  EXPECT_EQ(link->lastReason(), "the relay did not answer a bind");
  const int64_t start = scheduler.clock().monotonicMs();
  // The cap of 200 s ends the loop if the link never fails, so the test reports that instead of
  // hanging.
  while (link->state() == GroupLinkState::recovering &&
         scheduler.clock().monotonicMs() - start < 200000) {
    scheduler.advance(100ms);
  }
  EXPECT_EQ(link->state(), GroupLinkState::failed);
  const int64_t failedAfter = scheduler.clock().monotonicMs() - start;
  EXPECT_GE(failedAfter, 170000);
  // The link may pass 170 s while an attempt runs (8 s) or a wait does (up to 4 s), and the loop
  // sees it up to one step of 100 ms later.
  EXPECT_LE(failedAfter, 170000 + 8000 + 4000 + 100);
  // Each attempt: a new socket and 16 binds of 500 ms; then the wait.
  std::map<int, int64_t> firstBindOf;
  std::map<int, int> bindsOf;
  for (const auto& d : hub.sent) {
    if (d.socket <= firstSocket || !isBind(d.bytes)) continue;
    // try_emplace keeps the first time of a socket and ignores its later binds.
    firstBindOf.try_emplace(d.socket, d.atMs);
    ++bindsOf[d.socket];
  }
  std::vector<int64_t> waits;
  for (auto it = firstBindOf.begin(); std::next(it) != firstBindOf.end(); ++it) {
    // The gap between two first binds less the 8 s of the attempt: with binds at 0 and 8200 the
    // wait was 200. The last attempt has no successor and gives no wait.
    waits.push_back(std::next(it)->second - it->second - 8000);
  }
  ASSERT_GE(waits.size(), 7u);
  // Doubling from 200 ms up to a ceiling of 4 s. Attempts begin at 0, 8.2, 16.6 and 25.4 s and so
  // on, the eighth at 70.2 s.
  EXPECT_EQ(std::vector<int64_t>(waits.begin(), waits.begin() + 7),
            (std::vector<int64_t>{200, 400, 800, 1600, 3200, 4000, 4000}));
  // The last attempt is counted too, so the time limit does not cut an attempt short.
  for (const auto& [socket, n] : bindsOf) EXPECT_EQ(n, 16) << socket;
  // The whole series of attempts is one recovery.
  EXPECT_EQ(link->recoveries(), 1);
}

TEST_F(GroupLinkTest, ALinkClosedDuringRecoveryStaysClosed) {
  for (const base::Millis at : {base::Millis(200), base::Millis(3000)}) {  // a wait, an attempt
    SCOPED_TRACE(at.count());
    make();
    // The flag is still set from the round before, and the new link has to bind first.
    silent = false;
    ASSERT_TRUE(connect());
    silent = true;
    scheduler.advance(12s);
    ASSERT_EQ(link->state(), GroupLinkState::recovering);
    scheduler.advance(8s);  // the first attempt has failed
    // 100 ms into the wait of 200 ms, or 2.9 s after the first attempt, when the second is under
    // way. Closing has to stop the pending timer in one case and the running binds in the other.
    scheduler.advance(at - 100ms);
    auto closing = capture(link->close());
    scheduler.advance(0ms);
    EXPECT_TRUE(closing->done);
    const size_t sentThen = hub.sent.size();
    silent = false;  // an answer now must not bind it
    // Longer than the 170 s a recovery may last, so a timer left behind would fire within it and
    // show up as a send or a changed state.
    scheduler.advance(200s);
    EXPECT_EQ(link->state(), GroupLinkState::closed);
    EXPECT_EQ(hub.sent.size(), sentThen);
    EXPECT_TRUE(hub.open.empty());
    link.reset();
  }
}

TEST_F(GroupLinkTest, AnAddressChangeMustLastBeforeItCounts) {
  make();
  ASSERT_TRUE(connect());
  scheduler.advance(1s);  // the first poll stores the set
  addresses = {"10.0.0.3"};
  // One poll sees the new address, and the next finds the old one again, which cancels the change.
  scheduler.advance(1s);
  addresses = {"10.0.0.2"};  // back before the next poll
  scheduler.advance(3s);
  EXPECT_EQ(link->recoveries(), 0);
  addresses = {"10.0.0.3"};
  // Two polls: the first notices the change, the second confirms it and starts the recovery.
  scheduler.advance(2s);
  EXPECT_EQ(link->recoveries(), 1);
  EXPECT_EQ(link->lastReason(), "address change");
  scheduler.advance(1s);
  EXPECT_EQ(link->state(), GroupLinkState::bound);  // bound again, same seat
}

// With the kernel's notifications the addresses are read only when told;
// a change still has to last before the link binds again.
TEST_F(GroupLinkTest, NotifiedAddressesAreReadOnlyWhenTold) {
  struct Row {
    const char* what;
    std::chrono::milliseconds backAfter;  // 0: the change stays
    int recoveries;
  } rows[] = {{"a change that lasts", 0ms, 1}, {"a change undone at once", 200ms, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    addresses = {"10.0.0.2"};
    int reads = 0;
    std::function<void()> changed;
    LeanGroupLink::Options o = hub.options([this, &reads] {
      ++reads;
      return addresses;
    });
    // Keeps the link's callback in changed, so the test plays the kernel by calling it.
    o.watchAddresses = [&changed](std::function<void()> fn) {
      changed = std::move(fn);
      return std::make_unique<base::AddressWatch>();
    };
    // Built by hand, since make() has no place for the extra option.
    link = std::make_unique<LeanGroupLink>(seat(), scheduler.clock(), scheduler, std::move(o));
    ASSERT_TRUE(connect());
    ASSERT_TRUE(changed);
    scheduler.advance(10s);
    EXPECT_EQ(reads, 1) << "the baseline only";
    addresses = {"10.0.0.3"};
    changed();
    if (row.backAfter > 0ms) {
      // The second notification comes 200 ms after the first, before the change has lasted long
      // enough to count.
      scheduler.advance(row.backAfter);
      addresses = {"10.0.0.2"};
      changed();
    }
    // One second is enough for a lasting change to be accepted, so the wait before it counts lies
    // between 200 ms and this.
    scheduler.advance(1s);
    EXPECT_EQ(link->recoveries(), row.recoveries);
    if (row.recoveries > 0) EXPECT_EQ(link->lastReason(), "address change");
    scheduler.advance(2s);
    EXPECT_EQ(link->state(), GroupLinkState::bound);
    auto closing = capture(link->close());
    scheduler.advance(0ms);
    // The link holds callbacks that refer to reads and changed, which end with this round, so it
    // has to go before them.
    link.reset();
  }
}

TEST_F(GroupLinkTest, ALostStreamRecoversThereFirstThenOverUdp) {
  // With UDP mute the four UDP binds fail and the link settles on the stream, the starting point
  // this test needs.
  answerUdp = false;
  make(seat(true));
  ASSERT_TRUE(connect());
  ASSERT_TRUE(link->useStream());
  const auto binds = bindsSince(0);
  ASSERT_GE(binds.size(), 6u);
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(binds[i].stream) << i;
  EXPECT_TRUE(binds[4].stream);

  answerStream = false;  // the first recovery attempt goes unanswered
  const size_t from = hub.sent.size();
  // Ends the carrier from the far side, without a close by the link.
  hub.latest()->end();
  scheduler.advance(0ms);
  ASSERT_EQ(link->state(), GroupLinkState::recovering);
  EXPECT_EQ(link->lastReason(), "stream closed");
  answerUdp = true;
  // A failed stream attempt takes 8 s and the wait 200 ms, so the UDP attempt starts well within
  // these 20 s.
  for (int i = 0; i < 200 && link->state() != GroupLinkState::bound; ++i) {
    scheduler.advance(100ms);
  }
  ASSERT_EQ(link->state(), GroupLinkState::bound);
  const auto again = bindsSince(from);
  EXPECT_TRUE(again.front().stream);  // the same carrier first
  EXPECT_FALSE(again.back().stream);  // after one failed attempt, UDP again
  EXPECT_FALSE(link->useStream());

  // Starts a recovery at once although the link is bound and its carrier works.
  link->networkChanged();
  scheduler.advance(0ms);
  EXPECT_EQ(link->lastReason(), "signalling restored");
  EXPECT_EQ(link->recoveries(), 2);
}

TEST_F(GroupLinkTest, WithoutAnEndpointTheLinkFails) {
  app::GroupSeat s = seat();
  s.relayAddr = "no-port";
  make(s);
  EXPECT_FALSE(connect());
  EXPECT_EQ(link->state(), GroupLinkState::failed);
  // The address is checked before a carrier is opened, so a seat without a port costs no socket.
  EXPECT_EQ(hub.opened, 0);
}

}  // namespace
}  // namespace qv::group
