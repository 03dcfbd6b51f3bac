// The block list on virtual time against the fake community: local blocks,
// pushes with back-off, server list merges and the stored form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "proto_v2/families/safety.h"
#include "safety/block_service.h"
#include "safety/safety_api.h"
#include "safety/testing/safety_fake_community.h"
#include "safety/tests/safety_test_support.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::v2 {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::start;

const std::string kBlocks(BlockService::kStoreKey);

// A service over the real request API with a fake port and store. One virtual clock drives retries
// and timestamps, and tests steer the situation by assigning reachable, server or the community's
// fields.
struct Blocks {
  Blocks() {
    port.answer = [this](const proto::AnyMessage& request) -> V2Outcome {
      // Recorded before the reachability check, so sets also counts attempts that never got
      // through. The gap and retry tests depend on that.
      if (const auto* set = request.as<proto::SafetySetBlock>()) {
        sets.push_back(
            {std::string(set->userId.text()), set->blocked, sched.clock().monotonicMs()});
      }
      if (!reachable) return V2RequestError::connectionLost();
      return community.answer(request);
    };
    restart();
  }
  // Swaps in a new service over the same store, port and community, so it meets whatever the
  // previous one left there. The lambda reads server on each call, which lets a test switch
  // servers by plain assignment.
  void restart() {
    if (service) service->dispose();
    service = std::make_unique<BlockService>(
        api, store, [this] { return server; }, sched, sched.clock());
  }
  // Every answer takes a second of virtual time from now on.
  void slowDown() {
    port.beforeAnswer = [this]() -> QCoro::Task<> { co_await sched.delay(1s); };
  }

  // Drives a task that must finish without time passing: advance(0ms) only runs what is due now. A
  // task behind slowDown() needs start() and an explicit advance instead, or the done check fails.
  template <class T>
  T run(QCoro::Task<T> task) {
    auto r = start(std::move(task));
    sched.advance(0ms);
    EXPECT_TRUE(r->done);
    return r->get();
  }
  void run(QCoro::Task<> task) { run(testing::asUnit(std::move(task))); }
  BlockResult block(const std::string& id, bool serverRoom = true, std::string name = "") {
    return run(service->block(id, std::move(name), serverRoom));
  }
  void list(std::vector<std::string> ids, bool authoritative = false) {
    run(service->applyServerList(std::move(ids), authoritative));
  }
  // Null when the id is not listed. Otherwise the pointer leads to one static copy that the next
  // successful lookup overwrites, so read it before looking up another person.
  const BlockedPerson* person(const std::string& id) const {
    for (const auto& p : service->people()) {
      if (p.id == id) {
        static BlockedPerson copy;
        copy = p;
        return &copy;
      }
    }
    return nullptr;
  }
  // Sorted, so tests compare membership and not the service's own order.
  std::vector<std::string> ids() const {
    auto out = service->ids();
    std::sort(out.begin(), out.end());
    return out;
  }
  json stored() const { return json::parse(store.values.at(kBlocks)); }

  struct Set {
    std::string id;
    bool blocked;
    int64_t atMs;
  };
  base::VirtualScheduler sched;
  testing::MemoryStore store;
  testing::SafetyFakeCommunity community;
  testing::FakeV2Port port;
  bool reachable = true;
  std::vector<Set> sets;
  V2SafetyApi api{[this] { return &port; }, {}};
  std::optional<std::string> server = "srv-a";
  // Declared last and therefore destroyed first, before the API, store and scheduler it was built
  // with.
  std::unique_ptr<BlockService> service;
};

TEST(BlockList, ABlockIsRecordedAtOnceAndConfirmedByTheServer) {
  Blocks b;
  // block() is called with an empty name below, so the entry takes its name from here. Without a
  // known name the id serves, as the expected stored form of the garbage case further down shows.
  b.service->knownNames()["x"] = "Xavier";
  int changes = 0;
  auto sub = b.service->changes().subscribe([&] { ++changes; });
  EXPECT_EQ(toString(b.block("x")), "BlockResult.blocked");
  EXPECT_TRUE(b.service->isBlocked("x"));
  ASSERT_TRUE(b.person("x"));
  EXPECT_EQ(b.person("x")->name, "Xavier");
  EXPECT_TRUE(b.person("x")->synced);
  EXPECT_EQ(b.person("x")->server, "srv-a");
  EXPECT_EQ(b.community.blocks, std::vector<std::string>{"x"});
  EXPECT_GE(changes, 2);
  EXPECT_EQ(b.store.values.at(kBlocks),
            R"([{"id":"x","name":"Xavier","at":1700000000000,"server":"srv-a","synced":true}])");

  EXPECT_EQ(b.block("x"), BlockResult::blocked);  // already listed: nothing sent
  EXPECT_EQ(b.sets.size(), 1u);
}

TEST(BlockList, IdsAreCheckedAndLocalBlocksStayOnThisDevice) {
  struct Case {
    std::string id;
    bool serverRoom;
    BlockResult result;
  };
  const std::vector<Case> cases = {
      {"a|b", true, BlockResult::failed},
      {std::string(129, 'a'), true, BlockResult::failed},
      {"", false, BlockResult::failed},
      {std::string(512, 'p'), false, BlockResult::blockedLocally},
      {std::string(513, 'p'), false, BlockResult::failed},
      {"peer|with\tanything", false, BlockResult::blockedLocally},
  };
  // One fixture serves all cases, so sets staying empty shows that neither the malformed ids nor
  // the local blocks sent a request. With the server flag 129 characters already fail; without it
  // 512 pass and 513 fail.
  Blocks b;
  for (const auto& c : cases) EXPECT_EQ(b.block(c.id, c.serverRoom), c.result) << c.id.size();
  EXPECT_TRUE(b.sets.empty());
  EXPECT_EQ(b.sched.pendingCount(), 0u);  // nothing to push
  EXPECT_FALSE(b.person("peer|with\tanything")->server);
}

// Keeping and retrying are separate results: cannot_block_self drops the entry, another 4400 keeps
// it but gives up pushing, and the remaining cases keep it with one retry scheduled.
TEST(BlockList, ServerRefusals) {
  struct Case {
    const char* name;
    int code;
    const char* key;
    BlockResult result;
    bool kept;
    bool retries;
  };
  const std::vector<Case> cases = {
      {"self", 4400, "cannot_block_self", BlockResult::failed, false, false},
      {"other 400", 4400, "bad_id", BlockResult::blockedLocally, true, false},
      {"403", 4403, "forbidden", BlockResult::blockedLocally, true, true},
      {"401", 4401, "unauthorized", BlockResult::blockedLocally, true, true},
      {"server error", 4500, "boom", BlockResult::blockedLocally, true, true},
      {"not applied", 0, "", BlockResult::blockedLocally, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blocks b;
    // Code 0 selects an answer that succeeds but whose list lacks the id, which must not count as
    // confirmation.
    if (c.code) {
      b.community.failNext("safety.setBlock", c.code, c.key);
    } else {
      b.community.ignoreSetBlock = true;
    }
    EXPECT_EQ(b.block("x"), c.result);
    EXPECT_EQ(b.service->isBlocked("x"), c.kept);
    if (c.kept) {
      EXPECT_FALSE(b.person("x")->synced);
    }
    EXPECT_EQ(b.sched.pendingCount(), c.retries ? 1u : 0u);
  }
}

TEST(BlockList, PushesBackOffFrom15sTo480sOrTheServersWait) {
  Blocks b;
  b.reachable = false;
  EXPECT_EQ(b.block("x"), BlockResult::blockedLocally);
  // Attempts fall at 0, 15, 45, 105, 225, 465 and 945 s, so 1000 s cover six gaps. The next one,
  // again 480 s long, is due at 1425 s.
  b.sched.advance(1000s);
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < b.sets.size(); ++i) gaps.push_back(b.sets[i].atMs - b.sets[i - 1].atMs);
  EXPECT_EQ(gaps, (std::vector<int64_t>{15000, 30000, 60000, 120000, 240000, 480000}));
  EXPECT_EQ(BlockService::pushRetryDelay(9), 480s);

  // Reachable again: the next retry confirms it and the ladder starts over.
  b.reachable = true;
  // Moves from 1000 to 1480 s, past the attempt due at 1425 s.
  b.sched.advance(480s);
  EXPECT_TRUE(b.person("x")->synced);
  EXPECT_EQ(b.sched.pendingCount(), 0u);

  // The server's own wait wins.
  b.community.failNext("safety.setBlock", 4429, "rate", 7000);
  b.community.failNext("safety.setBlock", 4503, "down");
  // The first attempt takes the 4429 and its 7 s wait, the retry takes the 4503, and the third
  // finds the script empty and succeeds.
  b.block("y");
  const size_t before = b.sets.size();
  b.sched.advance(6999ms);
  EXPECT_EQ(b.sets.size(), before);
  b.sched.advance(1ms);
  EXPECT_EQ(b.sets.size(), before + 1);
  // Then the ladder, on which the server's wait counted as the first step.
  b.sched.advance(29999ms);
  EXPECT_EQ(b.sets.size(), before + 1);
  b.sched.advance(1ms);
  EXPECT_EQ(b.sets.size(), before + 2);
  EXPECT_TRUE(b.person("y")->synced);
}

TEST(BlockList, TheFifthRefusalEndsRetriesButLaterPushesStillSend) {
  Blocks b;
  for (int i = 0; i < 5; ++i) b.community.failNext("safety.setBlock", 4403, "forbidden");
  b.block("x");
  // The first push and the retries after 15, 30, 60 and 120 s use up the five refusals within 225
  // s; the rest of the hour shows that no sixth follows by itself.
  b.sched.advance(3600s);
  EXPECT_EQ(b.sets.size(), 5u);
  EXPECT_EQ(b.sched.pendingCount(), 0u);
  EXPECT_FALSE(b.person("x")->synced);
  b.run(b.service->syncFromServer());
  EXPECT_EQ(b.sets.size(), 6u);
  EXPECT_TRUE(b.person("x")->synced);
}

// Three entries learnt from the server list, all confirmed long ago.
void mirrorThree(Blocks& b) {
  // The community's own list stays empty here; the entries come only from the list handed to the
  // service. The 60 s let the protection of a recent confirmation lapse.
  b.run(b.service->load());
  b.list({"m1", "m2", "m3"});
  b.sched.advance(60s);
  ASSERT_TRUE(b.person("m1")->fromServer);
}

TEST(BlockList, ServerListsMergeWithoutWipingBlocks) {
  using Ids = std::vector<std::string>;
  {
    SCOPED_TRACE("a non-authoritative list lacking most mirrored entries is suspect");
    Blocks b;
    mirrorThree(b);
    // Two of three mirrored entries are missing, so the list is set aside without counting a miss.
    // Otherwise m3 would already go at the next list, which is its first real miss.
    b.list({"m1"});
    EXPECT_EQ(b.ids(), (Ids{"m1", "m2", "m3"}));
    b.list({"m1", "m2"});  // lacks one: a miss only
    EXPECT_EQ(b.ids(), (Ids{"m1", "m2", "m3"}));
    b.list({"m1", "m2"});  // the second miss in a row removes it
    EXPECT_EQ(b.ids(), (Ids{"m1", "m2"}));
  }
  {
    SCOPED_TRACE("an authoritative list removes every gone mirrored entry at once");
    Blocks b;
    mirrorThree(b);
    b.list({"m1"}, true);
    EXPECT_EQ(b.ids(), (Ids{"m1"}));
  }
  {
    SCOPED_TRACE("an empty list removes nothing");
    Blocks b;
    mirrorThree(b);
    // Tried with and without authority, since even an authoritative empty list must not clear the
    // mirror.
    b.list({}, true);
    b.list({});
    EXPECT_EQ(b.ids(), (Ids{"m1", "m2", "m3"}));
  }
  {
    SCOPED_TRACE("a push confirmed 10 s ago protects a mirrored entry");
    Blocks b;
    b.store.values[kBlocks] =
        R"([{"id":"m4","name":"M","at":1,"server":"srv-a","synced":false,"fromServer":true}])";
    b.run(b.service->load());
    b.list({"m1"});  // pushes m4, which the server confirms
    EXPECT_TRUE(b.person("m4")->synced);
    b.sched.advance(10s);
    b.list({"m1"}, true);
    EXPECT_TRUE(b.service->isBlocked("m4"));
    // The confirmation is then 31 s old and no longer protects m4, whereas at 10 s it did.
    b.sched.advance(21s);
    b.list({"m1"}, true);
    EXPECT_FALSE(b.service->isBlocked("m4"));
  }
  {
    SCOPED_TRACE("blocks made here survive every list, confirmed or not");
    Blocks b;
    mirrorThree(b);
    b.block("mine");  // confirmed
    b.reachable = false;
    // The failed push leaves this one unconfirmed, while mine was confirmed and local is blocked
    // on this device only. All three kinds then face two authoritative lists that name just m1.
    b.block("waiting");  // not yet acknowledged
    b.block("local", false);
    b.community.blocks = {"m1"};
    b.list({"m1"}, true);
    b.list({"m1"}, true);
    EXPECT_EQ(b.ids(), (Ids{"local", "m1", "mine", "waiting"}));
    EXPECT_FALSE(b.person("waiting")->synced);
  }
  {
    SCOPED_TRACE("a block still on its way survives an authoritative list that lacks it");
    Blocks b;
    b.slowDown();
    auto pending = start(b.service->block("late", "", true));
    // The request is answered after a second, so at 100 ms the block is recorded but unanswered
    // when the list arrives.
    b.sched.advance(100ms);
    ASSERT_FALSE(pending->done);
    auto merge = start(b.service->applyServerList({"other"}, true));
    b.sched.advance(100ms);
    EXPECT_TRUE(b.service->isBlocked("late"));
    b.sched.advance(10s);
    ASSERT_TRUE(pending->done && merge->done);
    EXPECT_EQ(pending->get(), BlockResult::blocked);
    EXPECT_TRUE(b.person("late")->synced);
  }
  {
    SCOPED_TRACE("a listed entry that waits for its server is adopted and confirmed");
    Blocks b;
    // With no server known the block is recorded as awaiting one. The list that names it later
    // settles both server and confirmation, yet it remains a block made here.
    b.server.reset();
    EXPECT_EQ(b.block("w"), BlockResult::blockedLocally);
    EXPECT_TRUE(b.person("w")->awaitServer);
    b.server = "srv-a";
    b.list({"w"});
    EXPECT_FALSE(b.person("w")->awaitServer);
    EXPECT_TRUE(b.person("w")->synced);
    EXPECT_EQ(b.person("w")->server, "srv-a");
    EXPECT_FALSE(b.person("w")->fromServer);
  }
}

TEST(BlockList, AWaitingBlockIsAdoptedByTheNextPush) {
  Blocks b;
  b.server.reset();
  b.block("w");
  b.server = "srv-a";
  b.sched.advance(15s);
  EXPECT_TRUE(b.person("w")->synced);
  EXPECT_EQ(b.person("w")->server, "srv-a");
  EXPECT_EQ(b.community.blocks, std::vector<std::string>{"w"});
}

TEST(BlockList, UnblocksAreNeverLost) {
  {
    SCOPED_TRACE("unblocking while the block request is on its way");
    Blocks b;
    b.slowDown();
    auto blocking = start(b.service->block("x", "", true));
    b.sched.advance(100ms);
    // unblock() has to finish with no time passing, though the block is still unanswered. The
    // server must hear of it all the same, hence two requests in order: block, then unblock.
    auto unblocking = start(b.service->unblock("x"));
    b.sched.advance(0ms);
    ASSERT_TRUE(unblocking->done);
    EXPECT_TRUE(unblocking->get());
    EXPECT_FALSE(b.service->isBlocked("x"));
    b.sched.advance(5s);
    ASSERT_TRUE(blocking->done);
    ASSERT_EQ(b.sets.size(), 2u);
    EXPECT_FALSE(b.sets[1].blocked);
    EXPECT_TRUE(b.community.blocks.empty());
  }
  {
    SCOPED_TRACE("a server list does not bring back an id waiting to be unblocked");
    Blocks b;
    b.reachable = false;
    b.block("y");
    EXPECT_TRUE(b.run(b.service->unblock("y")));  // tried at once, failed: kept pending
    b.reachable = true;
    b.community.blocks = {"y", "m1"};  // the server did get the block
    b.list({"y", "m1"});
    EXPECT_FALSE(b.service->isBlocked("y"));
    EXPECT_EQ(b.community.blocks, std::vector<std::string>{"m1"});
    EXPECT_FALSE(b.sets.back().blocked);
  }
  {
    SCOPED_TRACE("a refused unblock of a confirmed block changes nothing");
    Blocks b;
    b.block("z");
    b.community.failNext("safety.setBlock", 4500, "boom");
    // A confirmed block stays when the server refuses to lift it, unlike y above, whose unblock
    // took effect locally and was kept pending.
    EXPECT_FALSE(b.run(b.service->unblock("z")));
    EXPECT_TRUE(b.service->isBlocked("z"));
    EXPECT_TRUE(b.run(b.service->unblock("z")));
    EXPECT_FALSE(b.service->isBlocked("z"));
    EXPECT_TRUE(b.run(b.service->unblock("never-blocked")));
  }
}

// The requests reach only the current server's connection.
TEST(BlockList, BlocksOfAnotherServerWaitForItsConnection) {
  Blocks b;
  b.reachable = false;
  EXPECT_EQ(b.block("x"), BlockResult::blockedLocally);
  const size_t tried = b.sets.size();
  b.server = "srv-b";
  b.reachable = true;
  b.sched.advance(15s);  // the retry for srv-a finds srv-b current
  EXPECT_EQ(b.sets.size(), tried);
  ASSERT_TRUE(b.person("x"));
  EXPECT_FALSE(b.person("x")->synced);
  EXPECT_FALSE(b.run(b.service->unblock("x")));  // cannot be lifted from srv-b
  EXPECT_TRUE(b.person("x"));

  b.server = "srv-a";
  b.run(b.service->syncFromServer());
  ASSERT_GT(b.sets.size(), tried);
  EXPECT_EQ(b.sets.back().id, "x");
  EXPECT_TRUE(b.person("x")->synced);
  EXPECT_TRUE(b.run(b.service->unblock("x")));
  EXPECT_FALSE(b.person("x"));
}

TEST(BlockList, StoredFormKeepsUnreadableElements) {
  Blocks b;
  b.store.values[kBlocks] =
      R"([{"id":"a","name":"A","at":5,"server":"srv-a","synced":true,"fromServer":true},)"
      R"({"name":"no id"},{"id":"b","server":7},{"id":"c","at":"soon","synced":1},)"
      R"({"id":"d","at":9000000000000000}])";
  b.run(b.service->load());
  // Wrong types in at and synced only fall back to 0 and false, so c is listed, whereas b with its
  // numeric server and d are not.
  EXPECT_EQ(b.ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(b.person("c")->atMs, 0);
  EXPECT_EQ(b.person("c")->name, "");
  EXPECT_FALSE(b.person("c")->synced);
  EXPECT_TRUE(b.person("a")->fromServer);
  b.block("e", false);
  const json doc = b.stored();
  // Two readable entries, the new e and three unreadable elements, which follow the readable ones
  // in their old order.
  ASSERT_EQ(doc.size(), 6u);
  EXPECT_EQ(doc[0]["id"], "a");
  EXPECT_EQ(doc[2]["id"], "e");
  EXPECT_EQ(doc[3], json::parse(R"({"name":"no id"})"));
  EXPECT_EQ(doc[4], json::parse(R"({"id":"b","server":7})"));

  Blocks garbage;
  garbage.store.values[kBlocks] = "not json at all";
  garbage.run(garbage.service->load());
  garbage.block("x");
  EXPECT_EQ(garbage.stored(), json::parse(R"([{"id":"x","name":"x","at":1700000000000,)"
                                          R"("server":"srv-a","synced":true},"not json at all"])"));
}

TEST(BlockList, AStoreThatCannotBeReadIsRetriedAndBlocksMerge) {
  Blocks b;
  b.store.values[kBlocks] = R"([{"id":"old","name":"O","at":1,"synced":false}])";
  b.store.failReads = true;
  b.block("new", false);
  EXPECT_EQ(b.service->loadState(), SafetyLoadState::failed);
  EXPECT_EQ(toString(b.service->loadState()), "_LoadState.failed");
  // Nothing may be written while the stored list is unread, or old would be lost.
  EXPECT_EQ(b.store.writes, 0);
  EXPECT_TRUE(b.service->isBlocked("new"));
  b.store.failReads = false;
  b.sched.advance(2s);
  EXPECT_EQ(b.service->loadState(), SafetyLoadState::loaded);
  EXPECT_EQ(b.service->ids(), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(b.stored().size(), 2u);
  EXPECT_EQ(b.service->people().front().id, "new");  // newest first
}

TEST(BlockList, LoadRetriesWait2Then10sWhateverElseFailsMeanwhile) {
  Blocks b;
  b.store.failReads = true;
  b.run(b.service->load());
  b.block("x", false);  // its load fails too while the first retry waits
  b.sched.advance(2s);  // the first retry fails
  b.store.failReads = false;
  // The retries fall at 2 and 12 s. The extra failed load from block() must not move them.
  b.sched.advance(9999ms);
  EXPECT_EQ(b.service->loadState(), SafetyLoadState::failed);
  b.sched.advance(1ms);
  EXPECT_EQ(b.service->loadState(), SafetyLoadState::loaded);
}

TEST(BlockList, BlockUpdateEventsAreAuthoritativeLists) {
  Blocks b;
  mirrorThree(b);
  auto follow = followBlockUpdates(b.port, *b.service);
  proto::SafetyBlockUpdate update;
  // Two of the three mirrored entries are missing. A plain list like that would be suspect and
  // remove nothing, so their removal shows that the event counts as authoritative.
  update.blocked = {proto::ProtoStr::of("m1"), proto::ProtoStr::of("n1")};
  b.port.deliver(proto::AnyMessage(update));
  b.sched.advance(0ms);
  EXPECT_EQ(b.ids(), (std::vector<std::string>{"m1", "n1"}));
}

}  // namespace
}  // namespace qv::v2
