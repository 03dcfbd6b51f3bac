// A namespace synchronised through the documents client on a real
// connection to the fake community server on loopback.
#include <gtest/gtest.h>

#include <memory>

#include "account_docs/account_docs.h"
#include "account_docs/testing/memory_docs.h"
#include "fake_server/community/community_handlers.h"
#include "feature_clients/docs_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/e2e_fixture.h"

namespace qv::docs {
namespace {

using namespace std::chrono_literals;
using v2::testing::finish;

// Adds the community handlers to the end-to-end fixture. The base set-up runs first, so the
// handlers are installed on a server that has already been set up.
struct DocsOverWire : v2::testing::E2eTest {
  void SetUp() override {
    E2eTest::SetUp();
    tools::installConvCommunity(server, community);
  }
  v2::testing::ConvFakeCommunity community;
};

TEST_F(DocsOverWire, WritesReachTheServerAndItsNoticesComeBack) {
  auto store = std::make_shared<testing::MemoryDocsStore>();
  v2::DocsClient client(*connection);
  AccountDocs docs(store, scheduler, clock);
  docs.bindAccount("srv:u1");
  docs.bindPort(&client);
  auto ns = docs.namespace_("games", 50ms);
  finish(ns->load());
  // Checked before writing, since a port that is not ready would leave the writes pending.
  ASSERT_TRUE(client.isReady());

  ns->set("pref/sound", Json{{"on", true}});
  ns->setMax("best/cook", 10);
  // Lower than the pending 10, so it changes nothing and the server receives a single operation
  // for this key.
  ns->setMax("best/cook", 7);
  finish(ns->flush());
  ASSERT_TRUE(eventually([&] { return ns->state().pending.empty(); }));
  const auto& server = community.docs["games"];
  EXPECT_EQ(server.entries.at("pref/sound").value, R"({"on":true})");
  EXPECT_EQ(server.entries.at("best/cook").value, "10");
  // Two keys, one operation each: the merged max used only one version.
  EXPECT_EQ(ns->version(), 2);

  // Another device's write, pushed by the server.
  auto& other = community.docs["games"];
  // The value is stored as JSON text, so the string keeps its quotes. Version 3 directly follows
  // the client's 2, so the pushed entry leaves no gap.
  other.entries["pref/style"] = {R"("neon")", 5, 3, false};
  other.version = 3;
  session().send(community.docChanged("games", 2));
  ASSERT_TRUE(eventually([&] { return ns->get("pref/style") == "neon"; }));
  EXPECT_EQ(ns->version(), 3);

  // The documents go first because they hold a pointer to the client.
  finish(docs.dispose());
  finish(client.dispose());
}

}  // namespace
}  // namespace qv::docs
