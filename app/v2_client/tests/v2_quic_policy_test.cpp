// Link plans, QUIC offers learnt from alt-svc and welcomes, and what the
// policy keeps in the plain store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

#include "base/completer.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "lean/quic/lean_quic_config.h"
#include "lean/quic/quic_client_port.h"
#include "v2_client/quic/v2_quic_policy.h"
#include "v2_client/testing/memory_store.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::v2 {
namespace {

using testing::MemoryStore;

// The store, clock and network name belong to the fixture, not to a policy. A second policy from
// make() therefore sees what the first one saved, at the same virtual time.
class PolicyTest : public ::testing::Test {
 protected:
  std::unique_ptr<V2QuicPolicy> make(bool library = true) {
    V2QuicPolicy::Options o;
    // Without a factory the policy counts as having no QUIC library. The factory may return null
    // here because these tests ask for plans and do not create a client with it.
    if (library) o.quicFactory = [](const lean::LeanQuicConfig&) { return nullptr; };
    // Captures the fixture rather than a copy of the name, so a test can switch networks under a
    // living policy.
    o.networkName = [this] { return network; };
    o.store = store;
    o.clock = &clock;
    return std::make_unique<V2QuicPolicy>(std::move(o));
  }
  void reload(V2QuicPolicy& p) {
    // The load has to be finished as soon as capture returns; nothing here runs a scheduler to
    // drive it further.
    auto loaded = testing::capture(p.load());
    ASSERT_TRUE(loaded->done);
  }
  nlohmann::json stored(const char* key) const {
    auto it = store->values.find(key);
    // A key that was not written gives a JSON null instead of a parse error.
    return it == store->values.end() ? nlohmann::json() : nlohmann::json::parse(it->second);
  }

  base::VirtualClock clock;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::string network = "wifi";
  const QUrl url{"wss://Chat.Example.com"};
  // The server key of url: the host in lower case and the default wss port filled in. Offers noted
  // under this key are the ones plan(url, ...) finds.
  const std::string key = "chat.example.com:443";
};

// A missing port becomes the scheme's default, 443 for wss and https and 80 for ws and http. An
// empty slug gives the same key as no slug, without a trailing slash.
TEST_F(PolicyTest, ServerKeysNameHostPortAndSlug) {
  const struct {
    const char* url;
    std::optional<QString> slug;
    const char* key;
  } cases[] = {
      {"wss://A.example", std::nullopt, "a.example:443"},
      {"https://a.example", QString("lounge"), "a.example:443/lounge"},
      {"ws://a.example", QString(""), "a.example:80"},
      {"http://a.example:8080", std::nullopt, "a.example:8080"},
      {"wss://a.example:9443", QString("x"), "a.example:9443/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(V2QuicPolicy::serverKeyOf(QUrl(c.url), c.slug), c.key) << c.url;
  }
}

TEST_F(PolicyTest, PlansWithTheirReasonsInOrder) {
  auto withoutLibrary = make(false);
  withoutLibrary->noteAltSvc(key, "qv-v2q/1=\":4433\"");
  // Several obstacles hold at once: no library, no TLS, a session credential and no offer for port
  // 80. The missing library is the one reported, so it is tested before the others.
  EXPECT_EQ(withoutLibrary->plan(QUrl("ws://chat.example.com"), proto::AuthKind::session, {}),
            (V2LinkPlan{V2PlanKind::webSocket, "library missing", 0, "chat.example.com:80"}));
  EXPECT_THROW(
      {
        try {
          withoutLibrary->createClient(
              lean::LeanQuicConfig("h", 1, "c", {}, {}, lean::QuicAuthKind::member, {}));
        } catch (const std::logic_error& e) {
          // Checked inside and thrown again, so that both the text and the exception type are
          // verified.
          EXPECT_STREQ(e.what(), "no QUIC library");
          throw;
        }
      },
      std::logic_error);

  auto policy = make();
  const auto member = proto::AuthKind::member;
  EXPECT_EQ(policy->plan(url, member, {}).why, "not offered");
  policy->noteAltSvc(key, "qv-v2q/1=\":4433\"; ma=3600");
  // This offer is for the ws URL below. Without it the plan would stop at the missing offer and
  // not show the TLS reason.
  policy->noteAltSvc("chat.example.com:8080", "qv-v2q/1=\":4433\"");
  EXPECT_EQ(policy->plan(url, proto::AuthKind::session, {}).why, "credential kind");
  EXPECT_EQ(policy->plan(QUrl("ws://chat.example.com:8080"), member, {}),
            (V2LinkPlan{V2PlanKind::webSocket, "no TLS", 0, "chat.example.com:8080"}));
  EXPECT_EQ(policy->plan(url, proto::AuthKind::account, {}),
            (V2LinkPlan{V2PlanKind::race, "raced", 4433, key}));

  // With a QUIC win on record the plan is still a race, now with the cached reason. A recorded
  // failure changes the plan itself to WebSocket with port 0.
  policy->cache().recordWin("v2:wifi", lean::Carrier::quic);
  EXPECT_EQ(policy->plan(url, member, {}), (V2LinkPlan{V2PlanKind::race, "cached", 4433, key}));
  // A verdict is per network: wifi goes WebSocket, cellular still races.
  policy->cache().recordQuicFailure("v2:wifi");
  EXPECT_EQ(policy->plan(url, member, {}), (V2LinkPlan{V2PlanKind::webSocket, "cached", 0, key}));
  network = "cellular";
  EXPECT_EQ(policy->networkKey(), "v2:cellular");
  EXPECT_EQ(policy->plan(url, member, {}).why, "raced");
  network = "wifi";
  // The verdict lapses exactly at its lifetime. The offer, good for 3600 s, is still alive at this
  // point, so the plan falls back to an uncached race.
  clock.advance(std::chrono::milliseconds(lean::WinnerCache::kLifetimeMs));
  EXPECT_EQ(policy->plan(url, member, {}).why, "raced");

  clock.advance(std::chrono::seconds(3600));  // the offer's max age
  EXPECT_EQ(policy->plan(url, member, {}).why, "not offered");
  // An expired offer reports neither itself nor the port it had.
  EXPECT_EQ(policy->offerFor(key), std::make_pair(false, std::optional<uint16_t>()));
}

TEST_F(PolicyTest, WelcomesConfirmOrWithdrawOffers) {
  auto policy = make();
  policy->noteAltSvc(key, "qv-v2q/1=\":4433\"");
  policy->noteAltSvc(key, "h3=\":443\"");  // no token: the offer stays
  EXPECT_EQ(policy->offerFor(key), std::make_pair(true, std::optional<uint16_t>(4433)));
  // The value 4 is binary 100, so bit 0 is clear and the offer is withdrawn, from the store as
  // well as from memory.
  policy->noteWelcome(key, 4);  // bit 0 clear
  EXPECT_FALSE(policy->offerFor(key).first);
  EXPECT_FALSE(stored("transport.quic.offers").contains(key));

  // An offer from the welcome alone races on the URL's own port.
  policy->noteWelcome(key, 1);
  // The offer stands but has no port of its own, which is why the next plan takes 443 from the wss
  // URL.
  EXPECT_EQ(policy->offerFor(key), std::make_pair(true, std::optional<uint16_t>()));
  EXPECT_EQ(policy->plan(url, proto::AuthKind::member, {}),
            (V2LinkPlan{V2PlanKind::race, "raced", 443, key}));
  // One second short of the 86400 s that a welcome's offer lasts.
  clock.advance(std::chrono::seconds(86399));
  EXPECT_TRUE(policy->offerFor(key).first);
  // A later welcome keeps the port that alt-svc named.
  policy->noteAltSvc(key, "qv-v2q/1=\":5000\"; ma=10");
  policy->noteWelcome(key, 1);
  // Eleven seconds outlast the ma=10 of the alt-svc line, so the offer is alive here through the
  // age the welcome gave it.
  clock.advance(std::chrono::seconds(11));
  EXPECT_EQ(policy->offerFor(key), std::make_pair(true, std::optional<uint16_t>(5000)));
}

TEST_F(PolicyTest, OffersAreSavedPrunedAndLoadedBack) {
  auto policy = make();
  const int64_t t0 = clock.nowMs();
  policy->noteAltSvc("a.example:443", "qv-v2q/1=\":4433\"; ma=10");
  policy->noteWelcome("b.example:443", 1);
  // Each saved offer is a pair of port, or null when unknown, and expiry in clock milliseconds. An
  // age of 10 s becomes t0 + 10000 and the welcome's day becomes t0 + 86400000.
  EXPECT_EQ(
      stored("transport.quic.offers"),
      nlohmann::json::parse("{\"a.example:443\":[4433," + std::to_string(t0 + 10000) +
                            "],\"b.example:443\":[null," + std::to_string(t0 + 86400000) + "]}"));
  // The first offer is now exactly at its expiry. The save caused by the next welcome is what
  // drops it from the store.
  clock.advance(std::chrono::seconds(10));
  policy->noteWelcome("c.example:443", 1);
  EXPECT_FALSE(stored("transport.quic.offers").contains("a.example:443"));

  policy->cache().recordWin("v2:wifi", lean::Carrier::quic);
  // A fresh policy on the same store knows nothing until its load has run. The carrier verdict
  // comes back with the offers.
  auto again = make();
  reload(*again);
  EXPECT_EQ(again->offerFor("b.example:443"), std::make_pair(true, std::optional<uint16_t>()));
  EXPECT_TRUE(again->offerFor("c.example:443").first);
  EXPECT_EQ(again->cache().verdict("v2:wifi"), lean::Verdict::quicWorks);
}

TEST_F(PolicyTest, LoadingStopsAtTheFirstCorruptOfferAndNeverFails) {
  const std::string future = std::to_string(clock.nowMs() + 60000);
  // The port of b is a string, which is the fault. Entry a is kept and c is not, so a fault ends
  // the loading without undoing what was already read.
  store->values["transport.quic.offers"] =
      "{\"old:443\":[4433,1],\"odd:443\":[4433],\"a:443\":[4433," + future +
      "],\"b:443\":[\"4433\"," + future + "],\"c:443\":[4433," + future + "]}";
  auto policy = make();
  reload(*policy);
  EXPECT_FALSE(policy->offerFor("old:443").first);  // expired long ago
  EXPECT_FALSE(policy->offerFor("odd:443").first);
  EXPECT_TRUE(policy->offerFor("a:443").first);
  EXPECT_FALSE(policy->offerFor("b:443").first);
  EXPECT_FALSE(policy->offerFor("c:443").first);  // behind the fault

  // Text that is not JSON, an array in place of an object, an expiry that is no number, and a port
  // too large for 16 bits. Each load must still complete, just without the offer.
  for (const char* text :
       {"not json", "[1,2]", "{\"a:443\":[4433,\"soon\"]}", "{\"a:443\":[70000,1e3]}"}) {
    store->values["transport.quic.offers"] = text;
    auto p = make();
    reload(*p);
    EXPECT_FALSE(p->offerFor("a:443").first) << text;
  }
  store->failReads = true;
  auto failing = make();
  reload(*failing);
  EXPECT_FALSE(failing->offerFor("a:443").first);
  // Writes that fail are ignored as well.
  store->failWrites = true;
  // The save fails but the offer is still noted in memory, so the running policy can use it.
  failing->noteWelcome("a:443", 1);
  EXPECT_TRUE(failing->offerFor("a:443").first);
}

// A store whose reads answer only when told to.
class HeldStore final : public persistence::AppPersistence {
 public:
  explicit HeldStore(base::Scheduler& scheduler) : gate(scheduler) {}
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // A read is suspended here until the gate completes. The key is taken by value so that the
    // coroutine owns it across the wait.
    co_await gate;
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> write(std::string, std::string) override { co_return; }
  QCoro::Task<void> remove(std::string) override { co_return; }
  base::Completer<bool> gate;
  std::map<std::string, std::string> values;
};

// The clock of a policy that is gone is not the policy's any more.
class WatchedClock final : public base::Clock {
 public:
  std::int64_t nowMs() const noexcept override {
    // Counting makes a use of the clock visible after the policy has been destroyed. The counter
    // is mutable because nowMs is const.
    ++reads;
    return 1000;
  }
  std::int64_t monotonicMs() const noexcept override { return 1000; }
  mutable int reads = 0;
};

TEST(PolicyLoad, AnAnswerAfterThePolicyIsGoneTouchesNothing) {
  base::VirtualScheduler scheduler;
  auto held = std::make_shared<HeldStore>(scheduler);
  // The expiry of 999999 lies after the fixed clock's 1000, so this offer has not run out when the
  // answer arrives.
  held->values["transport.quic.offers"] = "{\"a:443\":[4433,999999]}";
  WatchedClock clock;
  V2QuicPolicy::Options o;
  o.store = held;
  o.clock = &clock;
  auto policy = std::make_unique<V2QuicPolicy>(std::move(o));
  auto loading = testing::capture(policy->load());
  // Destroys the policy while its load is suspended in the store's read.
  policy.reset();
  // Taken after the destruction, so that reads made while the policy lived do not count.
  const int before = clock.reads;
  held->gate.complete(true);
  // Gives the released read, and the load waiting on it, a chance to run to the end.
  scheduler.advance(base::Millis(1));
  // The load must finish rather than hang, and the unchanged count shows that it did so without
  // asking the policy's clock.
  EXPECT_TRUE(loading->done);
  EXPECT_EQ(clock.reads, before);
}

}  // namespace
}  // namespace qv::v2
