// Three key agents on virtual time, joined by an in-memory message switch
// that delivers on a later turn and can hold or refuse messages.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "lean/lean_device_key.h"
#include "room_lean/group/group_key_agent.h"
#include "room_lean/group/group_keyring.h"

namespace qv::group {
namespace {

using std::chrono_literals::operator""ms;
using Bytes = std::vector<uint8_t>;

// One message as an agent handed it over, with the encoded text as it would travel.
struct Sent {
  std::string from;
  std::string to;
  std::string text;
};

// Connects the agents through callbacks that capture this switch, so it must stay at one address
// while they live. Sends are recorded, then refused, held or delivered through a zero-delay timer.
// Tests steer it by setting the function members and the master names, and move time with the
// scheduler.
class GkSwitch {
 public:
  // The order matters: members are destroyed in reverse, so the agent goes before the ring and the
  // device key it refers to.
  struct Node {
    std::unique_ptr<lean::InMemoryLeanDeviceKey> key;
    std::unique_ptr<GroupKeyring> ring;
    std::unique_ptr<GroupKeyAgent> agent;
  };

  // Declared first so that it outlives the agents and the timer handles.
  base::VirtualScheduler scheduler;
  std::map<std::string, Node> nodes;
  std::vector<Sent> sent;
  std::function<bool(const Sent&)> hold;    // held until release()
  std::function<bool(const Sent&)> refuse;  // the send fails
  std::vector<Sent> held;
  // The master every agent is told of unless masterOf has an entry for it. When unset, the agents
  // elect one themselves; in these tests that is the first member of the roster.
  std::optional<std::string> namedMaster;
  // One agent's own idea of the master (a member that makes itself master).
  std::map<std::string, std::string> masterOf;
  bool allowAll = true;
  std::vector<base::TimerHandle> timers;
  base::TimerHandle ticker;

  // Passing a key lets a member come back with the same identity. Erase the old node before adding
  // the same id again: assigning a new key would free the one the old agent still points to.
  GroupKeyAgent& add(const std::string& id, uint8_t slot,
                     std::unique_ptr<lean::InMemoryLeanDeviceKey> key = nullptr) {
    Node& n = nodes[id];
    n.key = key ? std::move(key) : std::make_unique<lean::InMemoryLeanDeviceKey>();
    n.ring = std::make_unique<GroupKeyring>(slot);
    GroupKeyAgent::Config c;
    c.room = "room-7";
    c.self = id;
    c.slot = slot;
    c.deviceKey = n.key.get();
    // A device key is allowed while some node holds it, so a key made outside the switch counts as
    // a stranger's.
    c.isAllowedKey = [this](std::span<const uint8_t, 32> k) { return allowAll && known(k); };
    c.sendGk = [this, id](std::string to, std::string text) {
      return send(id, std::move(to), std::move(text));
    };
    // Looked up on every call, so a test can change the master while the agents run.
    c.master = [this, id] {
      const auto own = masterOf.find(id);
      return own != masterOf.end() ? std::optional<std::string>(own->second) : namedMaster;
    };
    n.agent = std::make_unique<GroupKeyAgent>(std::move(c), *n.ring, scheduler.clock(), scheduler);
    return *n.agent;
  }
  bool known(std::span<const uint8_t, 32> k) const {
    for (const auto& [id, n] : nodes) {
      // A node whose key has been moved out for a restart holds null and is skipped.
      if (n.key && std::equal(k.begin(), k.end(), n.key->publicKey().begin())) return true;
    }
    return false;
  }
  GroupKeyAgent& agent(const std::string& id) { return *nodes.at(id).agent; }
  GroupKeyring& ring(const std::string& id) { return *nodes.at(id).ring; }

  QCoro::Task<bool> send(std::string from, std::string to, std::string text) {
    Sent s{std::move(from), std::move(to), std::move(text)};
    // Recorded before the refusal and hold checks, so sent lists attempts, including messages that
    // never arrive.
    sent.push_back(s);
    if (refuse && refuse(s)) co_return false;
    if (hold && hold(s)) {
      held.push_back(std::move(s));
      // A held message reports success, so its sender has no reason to retry.
      co_return true;
    }
    deliverLater(std::move(s));
    co_return true;
  }
  void deliverLater(Sent s) {
    // The zero delay keeps the receiver from running inside the sender's own call.
    timers.push_back(scheduler.after(0ms, [this, s] { deliver(s); }));
  }
  void deliver(const Sent& s) {
    // The receiver is looked up at delivery time, so a message to a node erased in the meantime is
    // dropped.
    auto it = nodes.find(s.to);
    if (it == nodes.end()) return;
    base::runDetached(it->second.agent->onMessage(s.from, s.text), "gk delivery");
  }
  void release() {
    // Cleared first, so that replies triggered by the released messages are not held in turn.
    hold = nullptr;
    for (auto& s : std::exchange(held, {})) deliverLater(std::move(s));
    settle();
  }
  void startAll(const std::vector<std::string>& roster) {
    for (auto& [id, n] : nodes) base::runDetached(n.agent->start(roster), "gk start");
    settle();
  }
  // Runs what is due now, including chains of messages and replies, without moving the clock;
  // gates and time limits therefore stay where they are.
  void settle() { scheduler.advance(0ms); }
  // Ticks every agent every 250 ms while time moves.
  void runTicks() {
    ticker = scheduler.every(250ms, [this] {
      for (auto& [id, n] : nodes) base::runDetached(n.agent->tick(), "gk tick");
    });
  }
  // Reads the record of sends, so held and refused keys are included, in the order they were sent.
  std::vector<Sent> keysTo(const std::string& to) const {
    std::vector<Sent> out;
    for (const auto& s : sent) {
      auto m = GkCodec::decode(s.text);
      if (s.to == to && m && std::holds_alternative<GkKey>(*m)) out.push_back(s);
    }
    return out;
  }
};

// Adds three agents in slots 0, 1 and 2 but does not start them, so a test can first erase one or
// set a hold or refusal.
class GroupKeyAgentTest : public ::testing::Test {
 protected:
  GkSwitch sw;
  void SetUp() override {
    sw.add("a", 0);
    sw.add("b", 1);
    sw.add("c", 2);
  }
  // A frame sealed by one member opens for another.
  bool exchanges(const std::string& from, const std::string& to) {
    // Static, so the tick rises with every call and the replay check cannot refuse a frame because
    // its tick was used before.
    static int64_t tick = 1;
    try {
      // The sender must already have a send epoch. Sealing happens under the epoch it uses at
      // present, and a throw on either side counts as no exchange.
      sw.ring(from).setSendEpoch(*sw.ring(from).sendEpoch());
      const Bytes f = sw.ring(from).seal(0x80, false, Bytes(20, 3), true, tick++);
      return sw.ring(to).open(f).has_value();
    } catch (...) {
      return false;
    }
  }
};

// An epoch is newer when the difference modulo 256 is 1 to 127. 0 - 255 gives 1, so 0 is newer;
// 132 - 5 gives 127, still newer; 228 and 100 are 128 apart, so neither is newer than the other.
TEST(EpochOrderTest, EightBitSerialNumbers) {
  struct Case {
    uint8_t a, b;
    bool newer;
  };
  const Case cases[] = {{0, 255, true},    {255, 0, false},   {100, 200, false}, {200, 100, true},
                        {228, 100, false}, {100, 228, false}, {5, 5, false},     {132, 5, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(epochNewer(c.a, c.b), c.newer) << int(c.a) << " vs " << int(c.b);
  }
}

// The first hello to reach a rotates at once and gives b epoch 0. The hello from c falls within
// the 8 s interval, so its rotation stays pending and c has no key until then.
TEST_F(GroupKeyAgentTest, TwoJoinsWithinTheIntervalGiveOneRotationNowAndOneLater) {
  sw.runTicks();
  sw.startAll({"a", "b", "c"});
  EXPECT_EQ(sw.agent("a").master(), "a");
  EXPECT_TRUE(sw.agent("a").isMaster());
  EXPECT_EQ(sw.agent("b").master(), "a");
  EXPECT_EQ(sw.agent("a").rotations(), 1);
  EXPECT_TRUE(sw.agent("a").rotationPending());
  EXPECT_EQ(sw.agent("a").epoch(), std::optional<uint8_t>(0));
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(0));
  EXPECT_FALSE(sw.agent("c").epoch()) << "the second join waits for the interval";
  EXPECT_EQ(sw.agent("b").participantOf(0), std::optional<std::string>("a"));
  EXPECT_EQ(sw.agent("b").participantOf(2), std::optional<std::string>("c"));
  // The members are the others; a itself is not counted.
  EXPECT_EQ(sw.agent("a").members().size(), 2u);

  sw.scheduler.clock().setWallMs(0);  // a wall-clock jump moves no gate
  // 7750 ms is the last tick before the interval ends; the tick at 8000 ms carries out the waiting
  // rotation.
  sw.scheduler.advance(7750ms);
  EXPECT_EQ(sw.agent("a").rotations(), 1);
  sw.scheduler.advance(250ms);
  EXPECT_EQ(sw.agent("a").rotations(), 2);
  for (const char* id : {"a", "b", "c"}) {
    EXPECT_EQ(sw.agent(id).epoch(), std::optional<uint8_t>(1)) << id;
    EXPECT_EQ(sw.ring(id).sendEpoch(), std::optional<uint8_t>(1)) << id;
  }
  EXPECT_TRUE(exchanges("a", "c"));
  EXPECT_TRUE(exchanges("c", "b"));
  EXPECT_TRUE(exchanges("b", "a"));
  // Epoch 0 stays 5 s after it was replaced, then it is wiped.
  EXPECT_TRUE(sw.ring("b").hasEpoch(0));
  sw.scheduler.advance(5000ms);
  EXPECT_FALSE(sw.ring("b").hasEpoch(0));
  EXPECT_FALSE(sw.ring("a").hasEpoch(0));
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(sw.agent(id).rejected(), 0) << id;
}

TEST_F(GroupKeyAgentTest, AKeyBeforeTheMastersHelloIsHeldAndInstalledAfterIt) {
  sw.scheduler.advance(0ms);
  // Holds only the hello from a to b, so the key from a overtakes it.
  sw.hold = [](const Sent& s) {
    auto m = GkCodec::decode(s.text);
    return s.from == "a" && s.to == "b" && m && std::holds_alternative<GkHello>(*m);
  };
  sw.nodes.erase("c");
  sw.startAll({"a", "b"});
  EXPECT_EQ(sw.keysTo("b").size(), 1u);
  EXPECT_FALSE(sw.agent("b").epoch());
  // The key is kept and not counted as rejected, because the hello that introduces its sender may
  // still come.
  EXPECT_EQ(sw.agent("b").pendingKeyCount(), 1u);
  EXPECT_EQ(sw.agent("b").rejected(), 0);
  sw.release();
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(0));
  EXPECT_EQ(sw.agent("b").pendingKeyCount(), 0u);
  EXPECT_TRUE(exchanges("b", "a"));
}

// A repeat of the installed epoch is normal and stays uncounted, while an older epoch raises the
// rejected count; neither changes the epoch in use.
TEST_F(GroupKeyAgentTest, DuplicateKeysAreQuietAndOlderOnesCounted) {
  sw.runTicks();
  sw.startAll({"a", "b", "c"});
  sw.scheduler.advance(8000ms);
  const auto keys = sw.keysTo("b");
  ASSERT_EQ(keys.size(), 2u);  // epochs 0 and 1
  ASSERT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(1));
  sw.deliver(keys[1]);
  sw.settle();
  EXPECT_EQ(sw.agent("b").rejected(), 0) << "the epoch already installed";
  sw.deliver(keys[0]);
  sw.settle();
  EXPECT_EQ(sw.agent("b").rejected(), 1) << "an older epoch";
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(1));
  // A key for b handed to c is not for c's slot.
  sw.deliver(Sent{"a", "c", keys[1].text});
  sw.settle();
  EXPECT_EQ(sw.agent("c").rejected(), 1);
}

TEST_F(GroupKeyAgentTest, EpochsWrapFrom255ToZero) {
  sw.nodes.erase("c");
  sw.startAll({"a", "b"});
  // Calling rotate directly passes the 8 s gate, so time need not move. Starting at epoch 0, 255
  // rotations reach 255.
  while (sw.agent("a").epoch() != 255) {
    base::runDetached(sw.agent("a").rotate(), "rotate");
    sw.settle();
  }
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(255));
  base::runDetached(sw.agent("a").rotate(), "rotate");
  sw.settle();
  // The step from 255 to 0 must count as newer, or b would refuse the key and stay on 255.
  EXPECT_EQ(sw.agent("a").epoch(), std::optional<uint8_t>(0));
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(0));
  EXPECT_EQ(sw.ring("b").sendEpoch(), std::optional<uint8_t>(0));
  EXPECT_EQ(sw.agent("b").rejected(), 0);
  EXPECT_TRUE(exchanges("a", "b"));
}

TEST_F(GroupKeyAgentTest, ARepeatedHelloChangesNothingAndANewKeyResetsTheSlot) {
  sw.nodes.erase("c");
  sw.runTicks();
  sw.startAll({"a", "b"});
  // After 9 s the gate is open again, so a rotation wrongly caused by the repeated hello would
  // show at once instead of staying pending.
  sw.scheduler.advance(9000ms);
  ASSERT_EQ(sw.agent("a").rotations(), 1);
  ASSERT_TRUE(exchanges("b", "a"));
  std::optional<Sent> hello;
  for (const auto& s : sw.sent) {
    // b is not master and sends no keys, so its last message to a is its hello.
    if (s.from == "b" && s.to == "a") hello = s;
  }
  ASSERT_TRUE(hello);
  sw.deliver(*hello);
  sw.settle();
  EXPECT_EQ(sw.agent("a").rotations(), 1);
  EXPECT_EQ(sw.agent("a").rejected(), 0);

  // b comes back with a new X25519 key (same device key and slot).
  const Bytes frame = [&] {
    sw.ring("b").setSendEpoch(0);
    return sw.ring("b").seal(0x80, false, Bytes(20, 1), true, 500);
  }();
  // Opens once and is refused the second time, which proves that a keeps replay state for the slot
  // before b returns.
  ASSERT_TRUE(sw.ring("a").open(frame));
  EXPECT_FALSE(sw.ring("a").open(frame));
  // Taken out before the node is erased, so the new agent signs with the same device key.
  auto key = std::move(sw.nodes.at("b").key);
  sw.nodes.erase("b");
  sw.add("b", 1, std::move(key));
  base::runDetached(sw.agent("b").start({"a", "b"}), "restart");
  sw.settle();
  EXPECT_EQ(sw.agent("a").rotations(), 2) << "a changed hello rotates";
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(1));
  // Epoch 0 is still within its 5 s of grace, so whether the old frame opens next depends only on
  // the replay state.
  EXPECT_TRUE(sw.ring("a").hasEpoch(0));
  EXPECT_TRUE(sw.ring("a").open(frame)) << "the slot's replay state was reset";
}

TEST_F(GroupKeyAgentTest, ABlockRotatesAtOnceAndLeavesTheBlockedOneBehind) {
  sw.runTicks();
  sw.startAll({"a", "b", "c"});
  sw.scheduler.advance(8000ms);
  ASSERT_EQ(sw.agent("a").rotations(), 2);
  sw.scheduler.advance(1000ms);  // within 8 s of the last rotation
  // The exclusion comes 1 s after the last rotation and still rotates at once, unlike a join,
  // which would wait.
  base::runDetached(sw.agent("a").exclude("c"), "exclude");
  sw.settle();
  EXPECT_EQ(sw.agent("a").rotations(), 3);
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(2));
  EXPECT_EQ(sw.agent("c").epoch(), std::optional<uint8_t>(1));
  EXPECT_EQ(sw.keysTo("c").size(), 1u) << "only epoch 1 ever reached c";
  // c never received the key for epoch 2, which a now seals with.
  EXPECT_FALSE(exchanges("a", "c"));
  // Excluding twice does nothing more; an unblock rotates when the gate allows.
  base::runDetached(sw.agent("a").exclude("c"), "exclude");
  sw.settle();
  EXPECT_EQ(sw.agent("a").rotations(), 3);
  base::runDetached(sw.agent("a").include("c"), "include");
  sw.settle();
  EXPECT_TRUE(sw.agent("a").rotationPending());
  // The last rotation was at 9 s, so the one that brings c back waits until 17 s and gives epoch
  // 3.
  sw.scheduler.advance(8000ms);
  EXPECT_EQ(sw.agent("c").epoch(), std::optional<uint8_t>(3));
}

TEST_F(GroupKeyAgentTest, ALeavingMemberRotatesAndANamedMasterWins) {
  sw.runTicks();
  sw.startAll({"a", "b", "c"});
  sw.scheduler.advance(8000ms);
  base::runDetached(sw.agent("a").onRoster({"a", "b"}), "roster");
  sw.settle();
  EXPECT_EQ(sw.agent("a").members().size(), 1u);
  EXPECT_FALSE(sw.agent("a").participantOf(2));
  // The departure came right after the rotation at 8 s, so the rotation it causes waits for the
  // gate, unlike one caused by a block.
  sw.scheduler.advance(8000ms);
  EXPECT_EQ(sw.agent("a").rotations(), 3);
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(2));

  sw.namedMaster = "";
  EXPECT_EQ(sw.agent("b").master(), "a") << "an empty name elects";
  sw.namedMaster = "b";
  EXPECT_FALSE(sw.agent("a").isMaster());
  base::runDetached(sw.agent("b").masterChanged(), "master");
  sw.settle();
  // b rotates for the first time itself but continues from epoch 2, the newest it has installed.
  // Starting again at 0 would look old to a.
  EXPECT_EQ(sw.agent("b").rotations(), 1) << "becoming master rotates at once";
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(3)) << "after the newest epoch";
  EXPECT_EQ(sw.agent("a").epoch(), std::optional<uint8_t>(3));
  // The old master no longer rotates.
  base::runDetached(sw.agent("a").rotate(), "rotate");
  sw.settle();
  EXPECT_EQ(sw.agent("a").rotations(), 3);
}

TEST_F(GroupKeyAgentTest, OnlyTheMastersKeysAreTaken) {
  sw.runTicks();
  sw.startAll({"a", "b", "c"});
  sw.scheduler.advance(8000ms);
  ASSERT_EQ(sw.agent("c").epoch(), std::optional<uint8_t>(1));

  // b signs and wraps a key of its own for the next epoch and sends it to
  // a and c.
  const size_t keysBefore = sw.keysTo("c").size();
  // Only b believes this; a and c still see a as master. The key b sends is properly signed and
  // newer, so its sender alone keeps it from being installed.
  sw.masterOf["b"] = "b";
  base::runDetached(sw.agent("b").masterChanged(), "master");
  sw.settle();
  ASSERT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(2));
  ASSERT_EQ(sw.keysTo("c").size(), keysBefore + 1);
  for (const char* id : {"a", "c"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(sw.agent(id).epoch(), std::optional<uint8_t>(1));
    EXPECT_EQ(sw.agent(id).heldKeyCount(), 1u) << "waits in case b becomes master";
  }
  // Long enough for the held key to run out; it is then counted as rejected and leaves no epoch 2
  // in the rings.
  sw.scheduler.advance(10000ms);
  for (const char* id : {"a", "c"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(sw.agent(id).heldKeyCount(), 0u);
    EXPECT_EQ(sw.agent(id).rejected(), 1);
    EXPECT_EQ(sw.ring(id).sendEpoch(), std::optional<uint8_t>(1));
    EXPECT_FALSE(sw.ring(id).hasEpoch(2));
  }
  // The group keeps the master's key: c's frames still open for the master.
  EXPECT_TRUE(exchanges("c", "a"));
  EXPECT_TRUE(exchanges("a", "c"));
}

// a refuses both keys at once because it excluded c itself. b, which only sees that c is not the
// master, drops epoch 2 as not newer and holds epoch 3 until it expires.
TEST_F(GroupKeyAgentTest, AnExcludedMemberCannotMoveTheOthersToItsKey) {
  sw.runTicks();
  sw.startAll({"a", "b", "c"});
  sw.scheduler.advance(8000ms);
  base::runDetached(sw.agent("a").exclude("c"), "exclude");
  sw.settle();
  ASSERT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(2));
  // c, left on epoch 1, pushes newer keys of its own (2, then 3).
  sw.masterOf["c"] = "c";
  for (int i = 0; i < 2; ++i) {
    base::runDetached(sw.agent("c").rotate(), "rotate");
    sw.settle();
  }
  ASSERT_EQ(sw.agent("c").epoch(), std::optional<uint8_t>(3));
  EXPECT_EQ(sw.agent("a").rejected(), 2) << "a blocked c: refused at once";
  sw.scheduler.advance(10000ms);
  EXPECT_EQ(sw.agent("b").rejected(), 1) << "3 was held until it ran out; 2 was not newer";
  EXPECT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(2));
  EXPECT_TRUE(exchanges("b", "a"));
  // b still seals with the master's epoch 2 key, which c never received.
  EXPECT_FALSE(exchanges("b", "c"));
}

TEST_F(GroupKeyAgentTest, ANewMastersKeyWaitsUntilItsElectionReachesUs) {
  sw.runTicks();
  sw.startAll({"a", "b", "c"});
  sw.scheduler.advance(8000ms);
  // a leaves; b hears of it first, becomes master and sends c its key.
  base::runDetached(sw.agent("b").onRoster({"b", "c"}), "roster");
  sw.settle();
  ASSERT_EQ(sw.agent("b").epoch(), std::optional<uint8_t>(2));
  EXPECT_EQ(sw.agent("c").heldKeyCount(), 1u);
  EXPECT_EQ(sw.agent("c").epoch(), std::optional<uint8_t>(1));
  sw.scheduler.advance(1000ms);
  // The new roster makes b the master for c as well, and the held key is installed without being
  // sent again.
  base::runDetached(sw.agent("c").onRoster({"b", "c"}), "roster");
  sw.settle();
  EXPECT_EQ(sw.agent("c").epoch(), std::optional<uint8_t>(2));
  EXPECT_EQ(sw.agent("c").heldKeyCount(), 0u);
  EXPECT_EQ(sw.agent("c").rejected(), 0);
  EXPECT_TRUE(exchanges("c", "b"));
}

// c already lists all three, but a and b do not know c yet, so its hello reaches a too early. It
// is kept and handled once the roster names c, and no slot is assigned before that.
TEST_F(GroupKeyAgentTest, TextsFromOutsideTheRosterWaitForIt) {
  base::runDetached(sw.agent("c").start({"a", "b", "c"}), "start");
  base::runDetached(sw.agent("a").start({"a", "b"}), "start");
  base::runDetached(sw.agent("b").start({"a", "b"}), "start");
  sw.settle();
  EXPECT_EQ(sw.agent("a").pendingTextSenders(), 1u) << "c's hello waits";
  EXPECT_FALSE(sw.agent("a").slotOf("c"));
  base::runDetached(sw.agent("a").onRoster({"a", "b", "c"}), "roster");
  sw.settle();
  EXPECT_EQ(sw.agent("a").pendingTextSenders(), 0u);
  EXPECT_EQ(sw.agent("a").slotOf("c"), std::optional<uint8_t>(2));
  EXPECT_EQ(sw.agent("c").slotOf("a"), std::optional<uint8_t>(0));
}

TEST_F(GroupKeyAgentTest, RefusedHellosAreCounted) {
  sw.nodes.erase("c");
  sw.startAll({"a", "b"});
  // Counted from here, so the start cannot affect the result.
  const int64_t before = sw.agent("a").rejected();
  lean::InMemoryLeanDeviceKey stranger;
  // Signs the room, slot and x of the given hello, so each variant carries a valid signature and
  // is refused for its own fault. The signature is used right after sign, which works only because
  // this key calls back at once.
  auto signedHello = [](lean::InMemoryLeanDeviceKey& key, GkHello h) {
    std::vector<uint8_t> sig;
    key.sign(GkCodec::helloSigned(h.room, h.slot, h.x),
             [&](std::vector<uint8_t> s, std::exception_ptr) { sig = std::move(s); });
    std::copy(sig.begin(), sig.end(), h.sig.begin());
    h.id = key.publicKey();
    return GkCodec::encodeHello(h);
  };
  GkHello base;
  base.room = "room-7";
  // Slot 1 is the one b really holds; the variant below claims slot 0, which belongs to a.
  base.slot = 1;
  base.x.fill(9);
  lean::InMemoryLeanDeviceKey& bKey = *sw.nodes.at("b").key;
  GkHello otherRoom = base;
  otherRoom.room = "room-8";
  GkHello ownSlot = base;
  ownSlot.slot = 0;
  std::string badSig = signedHello(bKey, base);
  // The text ends in a quote and a brace, so the third character from the end is the last hex
  // digit of the signature. Changing it keeps the message well formed.
  badSig[badSig.size() - 3] = badSig[badSig.size() - 3] == '0' ? '1' : '0';
  const std::string texts[] = {signedHello(stranger, base), signedHello(bKey, otherRoom),
                               signedHello(bKey, ownSlot), badSig, "LEAN1{\"op\":\"gk\"}"};
  for (const auto& t : texts) sw.deliver(Sent{"b", "a", t});
  sw.settle();
  // Each of the five texts counts once, and none of them disturbs the slot b already has.
  EXPECT_EQ(sw.agent("a").rejected(), before + 5);
  EXPECT_EQ(sw.agent("a").slotOf("b"), std::optional<uint8_t>(1));
}

TEST_F(GroupKeyAgentTest, FailedHelloSendsAreRetriedWithTheNextRoster) {
  sw.nodes.erase("c");
  // Everything a sends fails, its hello and its first key alike, while b still reaches a.
  sw.refuse = [](const Sent& s) { return s.from == "a"; };
  sw.startAll({"a", "b"});
  const size_t attempts = sw.sent.size();
  sw.refuse = nullptr;
  // The roster is unchanged, yet the hello goes out again because the earlier attempt failed.
  base::runDetached(sw.agent("a").onRoster({"a", "b"}), "roster");
  sw.settle();
  EXPECT_GT(sw.sent.size(), attempts);
  EXPECT_EQ(sw.agent("b").slotOf("a"), std::optional<uint8_t>(0));
  EXPECT_EQ(sw.agent("a").rejected(), 1) << "the key that could not be sent";
}

// A device key that cannot sign (a locked store, say).
class RefusingDeviceKey final : public lean::LeanDeviceKey {
 public:
  std::array<uint8_t, 32> publicKey() const override { return {}; }
  void sign(std::vector<uint8_t>, SignDone done) override {
    // Reports the failure through the callback at once, with no signature, instead of throwing
    // from sign.
    done({}, std::make_exception_ptr(std::runtime_error("locked")));
  }
};

TEST(GroupKeyAgentStartTest, WithoutAHelloSignatureTheAgentStaysUnstarted) {
  base::VirtualScheduler scheduler;
  GroupKeyring ring(3);
  RefusingDeviceKey key;
  int sends = 0;
  GroupKeyAgent::Config c;
  c.room = "room-7";
  c.self = "z";
  c.slot = 3;
  c.deviceKey = &key;
  c.isAllowedKey = [](std::span<const uint8_t, 32>) { return true; };
  c.sendGk = [&sends](std::string, std::string) -> QCoro::Task<bool> {
    // Counts the call itself, whether or not the returned task is awaited. The inner lambda
    // captures nothing, so its coroutine does not depend on the temporary closure.
    ++sends;
    return []() -> QCoro::Task<bool> { co_return true; }();
  };
  GroupKeyAgent agent(std::move(c), ring, scheduler.clock(), scheduler);
  base::runDetached(agent.start({"y", "z"}), "start");
  scheduler.advance(0ms);
  // The failed signature is counted as a rejection and start ends without throwing; the sends
  // counter shows that nothing went to y.
  EXPECT_FALSE(agent.started());
  EXPECT_EQ(agent.rejected(), 1);
  EXPECT_EQ(sends, 0) << "no unsigned hello leaves";
}

}  // namespace
}  // namespace qv::group
