// Two clients of one account write the same namespace through their own
// connections while the connections drop and come back and the server
// loses, repeats and reorders its change notices, skips versions and fails
// requests; once everything is back and flushed, both hold what the server
// holds.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "account_docs/account_docs.h"
#include "account_docs/testing/memory_docs.h"
#include "base/virtual_scheduler.h"
#include "feature_clients/docs_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::docs {
namespace {

using namespace std::chrono_literals;
using v2::testing::capture;
using v2::testing::ConvFakeCommunity;
using v2::testing::FakeV2Port;

// One simulated device: its own store, connection and documents layer over the shared community.
// The constructor marks the port ready before anything is bound, then binds account and port
// before it opens the namespace, because namespace_ throws while no account is bound. The
// callbacks keep references to the scheduler, community and rng, so those must outlive the client.
struct Client {
  Client(base::VirtualScheduler& scheduler, ConvFakeCommunity& community, std::mt19937& rng)
      : docs(store, scheduler, scheduler.clock()) {
    // The connected flag is read for each request as it is answered, so a request sent before a
    // drop can still fail with a lost connection after its delay.
    port.answer = [this, &community](const proto::AnyMessage& request) -> v2::V2Outcome {
      if (!connected) return v2::V2RequestError::connectionLost();
      return community.handle(request);
    };
    // Requests take a while, so writes and notices interleave with them.
    port.beforeAnswer = [&scheduler, &rng]() -> QCoro::Task<> {
      co_await scheduler.delay(base::Millis(std::uniform_int_distribution<int>(0, 40)(rng)));
    };
    port.setState(v2::V2Ready{});
    docs.bindAccount("srv:u1");
    docs.bindPort(&client);
    ns = docs.namespace_("games", 1s);
    capture(ns->load());
  }
  // Repeating the current state does nothing, so the port sees real transitions only. The flag
  // changes before the port state does, so a request started by a state listener is already
  // answered under the new state.
  void setConnected(bool up) {
    if (up == connected) return;
    connected = up;
    if (up) {
      port.setState(v2::V2Ready{});
    } else {
      port.setState(v2::V2Reconnecting{});
    }
  }

  // Declaration order matters here: client is built from port and docs from store, and destruction
  // runs the other way, so the documents layer goes before the client and port it was bound to.
  std::shared_ptr<testing::MemoryDocsStore> store = std::make_shared<testing::MemoryDocsStore>();
  FakeV2Port port;
  v2::DocsClient client{port};
  AccountDocs docs;
  std::shared_ptr<DocNamespace> ns;
  bool connected = true;
};

// Each seed gets a fresh scheduler, server and pair of clients. Delays, choices and faults come
// from seeded generators on virtual time, and the failure messages name the seed to run again.
TEST(DocConvergence, TwoClientsConvergeThroughDropsAndNoticeFaults) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    base::VirtualScheduler scheduler;
    std::mt19937 rng(seed);
    ConvFakeCommunity community;
    community.seedDocFaults(seed);
    community.docFaults = {.lose = 0.15,
                           .duplicate = 0.1,
                           .reorder = 0.1,
                           .gap = 0.05,
                           .retryableError = 0.05,
                           .finalError = 0.02,
                           .answerLost = 0.05};
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 2; ++i) {
      clients.push_back(std::make_unique<Client>(scheduler, community, rng));
    }
    // Notices on their way to each client's connection.
    std::vector<base::TimerHandle> inFlight;
    // Each client draws its own delay of 0 to 30 ms, so two notices sent close together can
    // overtake each other and reach the two clients in different orders.
    community.docNotify = [&](const proto::DocChanged& notice) {
      for (auto& c : clients) {
        Client* target = c.get();
        const int delay = std::uniform_int_distribution<int>(0, 30)(rng);
        inFlight.push_back(scheduler.after(base::Millis(delay), [target, notice] {
          // Checked on arrival, not on sending: a notice still under way when its client drops is
          // lost, and the client has to catch up by reading.
          if (target->connected) target->port.deliver(proto::AnyMessage(notice));
        }));
      }
    };

    for (int step = 0; step < 400; ++step) {
      Client& c = *clients[rng() % 2];
      const std::string key = "k" + std::to_string(rng() % 12);
      // Of five outcomes one removes, one raises a maximum and three set a value. The 12 plain
      // keys and 3 "best/" keys are few enough for both clients to collide often.
      switch (rng() % 5) {
        case 0:
          c.ns->remove(key);
          break;
        case 1:
          c.ns->setMax("best/" + std::to_string(rng() % 3), static_cast<int>(rng() % 100));
          break;
        default:
          c.ns->set(key, Json{{"n", static_cast<int>(rng() % 1000)}, {"by", step}});
      }
      // About one step in ten touches a connection, perhaps not the writer's. The new state is up
      // in two cases of three, so drops are frequent but do not last for the whole run.
      if (rng() % 10 == 0) clients[rng() % 2]->setConnected(rng() % 3 != 0);
      scheduler.advance(base::Millis(std::uniform_int_distribution<int>(0, 400)(rng)));
    }

    // Everything back: no more faults, both connected, both flushed.
    community.docFaults = {};
    community.releaseHeldDocNotice();
    for (auto& c : clients) c->setConnected(true);
    // Sixty seconds is well past the twenty-second wait after a retryable error, so batches that
    // failed during the faulty phase get another try.
    scheduler.advance(60s);
    for (auto& c : clients) {
      capture(c->ns->flush());
      scheduler.advance(5s);
    }
    // The first client flushed before the second one's last writes were in. A second round lets it
    // read them.
    for (auto& c : clients) {
      capture(c->ns->flush());
      scheduler.advance(5s);
    }

    const auto& server = community.docs["games"];
    // Guards the loops below, which would pass on an almost empty server. At most 15 keys can
    // exist, and at least 11 must.
    ASSERT_GT(server.entries.size(), 10u);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const DocNamespace& ns = *clients[i]->ns;
      EXPECT_TRUE(ns.state().pending.empty()) << "seed " << seed << " client " << i;
      EXPECT_EQ(ns.version(), static_cast<std::int64_t>(server.version)) << "seed " << seed;
      for (const auto& [key, record] : server.entries) {
        // A deleted record is expected to read as null, the same as a key without a value. The
        // false argument makes malformed JSON a discarded value instead of an exception.
        const Json expected = record.deleted ? Json() : Json::parse(record.value, nullptr, false);
        EXPECT_EQ(ns.get(key), expected) << "seed " << seed << " client " << i << " " << key;
      }
      // The other direction: a client must not hold a key the server never stored. Deleted records
      // still count as present here; the value check above covers them.
      for (const auto& key : ns.keys()) {
        EXPECT_TRUE(server.entries.count(key)) << key;
      }
    }
  }
}

}  // namespace
}  // namespace qv::docs
