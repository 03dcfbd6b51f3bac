/*
 * Drives the documents and mute clients through an in-memory port whose answers come from a fake
 * community, so no network is needed. A call is recorded in `port.requests`, answered by the
 * community's handler and returned by `run` as an outcome holding a value or a typed error. The
 * tests look at both ends: the converted result, and the recorded request or the community's
 * stored state. Pushes and connection states are fed in through the port. GoogleTest builds a new
 * fixture for each test, so stored documents and mutes do not carry over.
 */
#include <gtest/gtest.h>

#include "base/virtual_scheduler.h"
#include "feature_clients/docs_client.h"
#include "feature_clients/mute_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/conv_test_support.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/wire_str.h"

namespace qv::v2 {
namespace {

using docs::DocOpData;
using docs::DocOpKind;
using docs::DocsException;
using nlohmann::json;
using proto::ProtoStr;
using testing::ConvFakeCommunity;
using testing::FakeV2Port;
using testing::run;

TEST(DocEntryConversion, ValuesAreDecodedOrNone) {
  struct Case {
    const char* name;
    const char* value;
    bool deleted;
    std::optional<json> expected;
  };
  // The value is none for a deleted entry even when text is there, and for empty text, broken JSON
  // and a JSON null. nlohmann reads `{{"a", {1, 2}}}` as an object because its one element is a
  // pair that starts with a string; the inner braces stay an array.
  const Case cases[] = {
      {"an object", R"({"a":[1,2]})", false, json{{"a", {1, 2}}}},
      {"a number", "7", false, json(7)},
      {"deleted with a value", "{}", true, std::nullopt},
      {"empty", "", false, std::nullopt},
      {"not JSON", "{oops", false, std::nullopt},
      {"a JSON null", "null", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto e = docEntryOf(proto::DocEntry{
        .key = s("k"), .value = s(c.value), .stamp = 3, .version = 9, .deleted = c.deleted});
    EXPECT_EQ(e.value, c.expected) << c.name;
    // The flag is passed on by itself, so an entry whose value could not be read is still told
    // apart from a deleted one.
    EXPECT_EQ(e.deleted, c.deleted) << c.name;
    EXPECT_EQ(e.key, "k");
    EXPECT_EQ(e.stamp, 3);
    EXPECT_EQ(e.version, 9);
  }
  // A hundred nested arrays are valid JSON, so the missing value here comes from a limit on depth
  // and not from a syntax error.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(docEntryOf(proto::DocEntry{.key = s("k"), .value = s(deep)}).value, std::nullopt);
}

// Members are built in the order of declaration and destroyed in reverse, so the port exists
// before the client and outlives it. Keep the client last.
struct DocsClientTest : ::testing::Test {
  DocsClientTest() { port.answer = community.handler(); }
  FakeV2Port port;
  ConvFakeCommunity community;
  DocsClient client{port};
};

TEST_F(DocsClientTest, PatchesAndPagesThroughTheCommunity) {
  std::vector<DocOpData> ops;
  // 50 writes still fit in one patch; 51 are refused in OversizedWritesAreRefusedBeforeSending.
  for (int i = 0; i < 50; ++i) {
    ops.push_back({"ob/" + std::to_string(i), DocOpKind::set, json{{"n", i}}, 100 + i});
  }
  const auto patched = run(client.patch("chat", ops));
  ASSERT_TRUE(patched.value);
  // Each write taken raises the namespace version by one, so 50 writes to an empty namespace end
  // at 50.
  EXPECT_EQ(patched.value->version, 50);
  EXPECT_TRUE(patched.value->entries.empty());  // every write taken as sent
  EXPECT_EQ(community.docs["chat"].entries["ob/49"].value, R"({"n":49})");

  // An older write of a stored key is not taken; the answer holds the entry.
  const auto stale = run(client.patch("chat", {{"ob/0", DocOpKind::set, json(0), 1}}));
  ASSERT_TRUE(stale.value);
  EXPECT_EQ(stale.value->version, 50);
  ASSERT_EQ(stale.value->entries.size(), 1u);
  EXPECT_EQ(stale.value->entries[0].value, (json{{"n", 0}}));

  // The layer's read: from its version, again from the last entry's while
  // the server says there is more.
  community.docPageSize = 20;
  std::vector<std::string> keys;
  int64_t since = 0;
  int pages = 0;
  for (bool more = true; more; ++pages) {
    const auto page = run(client.get("chat", since));
    ASSERT_TRUE(page.value);
    EXPECT_EQ(page.value->version, 50);
    for (const auto& e : page.value->entries) keys.push_back(e.key);
    // The next line needs a last entry. Stopping here also keeps the loop from running forever if
    // the server promised more but sent nothing.
    ASSERT_FALSE(page.value->entries.empty());
    // The next read starts at the last entry's version, not at the page's. The page already says
    // 50 on the first round, and reading on from there would skip the remaining entries.
    since = page.value->entries.back().version;
    more = page.value->more;
  }
  // 50 entries at 20 a page come as 20, 20 and 10.
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(keys.size(), 50u);
  EXPECT_EQ(keys.front(), "ob/0");
  EXPECT_EQ(keys.back(), "ob/49");
}

TEST_F(DocsClientTest, RequestsCarryWhatTheServerExpects) {
  ASSERT_TRUE(run(client.get("chat", 0)).value);
  // The reference points into `port.requests`, so it is read before the next call adds to that
  // container.
  const auto& get = *port.requests.back().as<proto::DocGet>();
  EXPECT_EQ(get.sinceVersion, 0u);  // present, not absent
  EXPECT_EQ(get.keys, std::nullopt);

  const std::vector<DocOpData> ops = {
      {"mute/a", DocOpKind::del, json{{"until", 5}}, 1},
      {"draft/a", DocOpKind::max, json(3), 2},
      {"ob/x", DocOpKind::set, json("text"), 3},
  };
  ASSERT_TRUE(run(client.patch("chat", ops)).value);
  const auto& patch = *port.requests.back().as<proto::DocPatch>();
  ASSERT_EQ(patch.ops.size(), 3u);
  // The wire numbers are 0 for set, 1 for max and 2 for del. The value given with a delete is
  // dropped and goes out as null.
  EXPECT_EQ(patch.ops[0].op, 2);
  EXPECT_EQ(patch.ops[0].value.toString(), "null");
  EXPECT_EQ(patch.ops[1].op, 1);
  EXPECT_EQ(patch.ops[2].op, 0);
  EXPECT_EQ(patch.ops[2].value.toString(), "\"text\"");
  EXPECT_EQ(patch.ops[2].stamp, 3u);
}

TEST_F(DocsClientTest, OversizedWritesAreRefusedBeforeSending) {
  // Each row breaks one limit and keeps the rest small: a value of 16384 characters, which its
  // quotes make 16386 bytes of JSON, a key of 97 characters, and 51 writes in one patch.
  const std::vector<std::vector<DocOpData>> cases = {
      {{"k", DocOpKind::set, json(std::string(16384, 'v')), 1}},
      {{std::string(97, 'k'), DocOpKind::set, json(1), 1}},
      std::vector<DocOpData>(51, DocOpData{"k", DocOpKind::set, json(1), 1}),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto e = run(client.patch("chat", cases[i])).errorAs<DocsException>();
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->codeText(), "payload_too_large");
    EXPECT_FALSE(e->retryable());
  }
  EXPECT_EQ(run(client.get(std::string(17, 'n'), 0)).errorAs<DocsException>()->codeText(),
            "payload_too_large");
  EXPECT_TRUE(port.requests.empty());
}

TEST_F(DocsClientTest, ErrorsMapToDocsExceptions) {
  struct Case {
    V2RequestError error;
    std::string code;
    bool retryable;
  };
  // The text is the error's key, or `error_` and the code when the key is empty. Code 4500 is
  // retryable only when the last field gives a wait: 0 says no, 10 says yes. Codes 4503 and 4429
  // are retryable without one.
  const Case cases[] = {
      {V2RequestError::connectionLost(), "offline", true},
      {V2RequestError::timeout(), "timeout", true},
      {{4503, "busy", "", 0}, "busy", true},
      {{4429, "rate", "", 0}, "rate", true},
      {{4503, "unavailable", "", 0}, "unavailable", true},
      {{4400, "bad_key", "", 0}, "bad_key", false},
      {{4500, "", "", 0}, "error_4500", false},
      {{4500, "", "", 10}, "error_4500", true},
  };
  for (const auto& c : cases) {
    // A refusal is used up by one request, so each row sets its own.
    community.refuse("doc.get", c.error);
    const auto e = run(client.get("chat", 1)).errorAs<DocsException>();
    ASSERT_TRUE(e) << c.code;
    EXPECT_EQ(e->codeText(), c.code);
    EXPECT_EQ(e->retryable(), c.retryable) << c.code;
    EXPECT_EQ(e->toString(), "DocsException(" + c.code + ")");
  }
  // The answer has the right request id but the type that belongs to a read, which must end as an
  // error and not as an empty result.
  community.answerWith("doc.patch", [](uint32_t rid) -> proto::AnyMessage {
    return proto::DocEntries{{.rid = rid}};
  });
  // An empty patch is still sent; otherwise it could not meet the wrong answer.
  const auto wrong = run(client.patch("chat", {})).errorAs<DocsException>();
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->codeText(), "unexpected_answer");
  EXPECT_FALSE(wrong->retryable());
}

TEST_F(DocsClientTest, ChangeNoticesAndReadiness) {
  std::vector<docs::DocChange> changes;
  int ready = 0;
  auto a = client.changes().subscribe([&](const auto& c) { changes.push_back(c); });
  auto b = client.readyChanges().subscribe([&] { ++ready; });

  port.deliver(proto::DocChanged{{.namespace_ = s("chat"), .version = 12}});
  ASSERT_TRUE(run(client.patch("chat", {{"k", DocOpKind::set, json(1), 1},
                                        {"j", DocOpKind::set, json("{bad"), 1}}))
                  .value);
  // The second argument is the version to start after, so 0 takes in both writes.
  port.deliver(community.docChanged("chat", 0));
  // Only the two steps into Ready are counted, not Reconnecting or Closed.
  port.setState(V2Reconnecting{});
  port.setState(V2Ready{});
  port.setState(V2Closed{});
  port.setState(V2Ready{});

  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], (docs::DocChange{"chat", 12, {}}));
  ASSERT_EQ(changes[1].entries.size(), 2u);
  EXPECT_EQ(changes[1].entries[0].value, json(1));
  EXPECT_EQ(changes[1].entries[1].value, json("{bad"));  // a JSON string, read back
  EXPECT_EQ(ready, 2);

  // Both subscriptions are still held, so the silence that follows comes from dispose.
  run(client.dispose());
  port.setState(V2Ready{});
  port.deliver(proto::DocChanged{{.namespace_ = s("chat"), .version = 13}});
  EXPECT_EQ(ready, 2);
  EXPECT_EQ(changes.size(), 2u);
}

struct MuteClientTest : ::testing::Test {
  MuteClientTest() { port.answer = community.handler(); }
  FakeV2Port port;
  ConvFakeCommunity community;
  MuteClient client{port};
};

// Even indexes are muted and odd ones are not, yet each flag carries an `until`. That lets a test
// see the time being dropped for an unmuted conversation.
std::vector<MuteFlag> flags(int n) {
  std::vector<MuteFlag> out;
  for (int i = 0; i < n; ++i) out.push_back({"c" + std::to_string(i), i % 2 == 0, 1000 + i});
  return out;
}

TEST_F(MuteClientTest, SendsChunksOneAfterTheOther) {
  base::VirtualScheduler scheduler;
  // Each answer takes 50 ms of virtual time, so the test decides when one arrives.
  port.beforeAnswer = [&]() -> QCoro::Task<> { co_await scheduler.delay(base::Millis(50)); };
  testing::Outcome<void> out;
  auto task = testing::start(client.send(flags(250)), out);
  EXPECT_EQ(port.requests.size(), 1u);  // the next waits for this answer
  scheduler.advance(base::Millis(50));
  EXPECT_EQ(port.requests.size(), 2u);
  // The second answer is due at 100 ms and the third at 150 ms, so this one step finishes the
  // send.
  scheduler.advance(base::Millis(100));
  ASSERT_TRUE(out.done);
  EXPECT_TRUE(out.value);
  EXPECT_EQ(community.muteBatches, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(community.mutes.size(), 250u);
  // `until` goes only with a mute.
  EXPECT_EQ(community.mutes["c0"].until, 1000u);
  EXPECT_TRUE(community.mutes["c1"].until == std::nullopt);
  EXPECT_FALSE(community.mutes["c1"].muted);
}

TEST_F(MuteClientTest, AFailureStopsTheSequenceUnmapped) {
  // The last argument lets one request through first, so the second chunk is the one refused and
  // the third is not sent. The error stays a V2RequestError, where DocsClient would turn it into
  // its own exception.
  community.refuse("conv.setMute", V2RequestError::timeout(), 1);
  const auto failed = run(client.send(flags(250)));
  const auto e = failed.errorAs<V2RequestError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, V2RequestError::timeout());
  EXPECT_EQ(port.requests.size(), 2u);
  EXPECT_EQ(community.muteBatches, (std::vector<size_t>{100}));

  // An empty list succeeds without a request; the recorded ones are cleared so that this can be
  // seen.
  port.requests.clear();
  ASSERT_TRUE(run(client.send({})).value);
  EXPECT_TRUE(port.requests.empty());
}

TEST_F(MuteClientTest, AnIdTooLongForTheWireDoesNotHoldBackTheRest) {
  auto list = flags(2);
  // The long id sits between two good ones, so stopping at it would lose c1. It is left out, the
  // send still succeeds, and one batch of two goes out.
  list.insert(list.begin() + 1, MuteFlag{std::string(65, 'x'), true, std::nullopt});
  ASSERT_TRUE(run(client.send(list)).value);
  EXPECT_EQ(community.muteBatches, (std::vector<size_t>{2}));
}

}  // namespace
}  // namespace qv::v2
