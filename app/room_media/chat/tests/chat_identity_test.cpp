/*
 * Tests how the chat identity is created, stored and restored, and how a message is signed with
 * it. The store tests use a fake secret store that counts writes and can be told to fail, which
 * separates a stored identity from one that lasts only for the run. The signing test fixes the
 * exact bytes that the signature covers.
 */
#include "room_media/chat/chat_identity.h"

#include <gtest/gtest.h>

#include "base/qt_scheduler.h"
#include "persistence/tests/test_support.h"
#include "room_media/chat/tests/chat_test_support.h"

namespace qv::room_media {
namespace {

using persistence::testing::FakeSecretStore;
using testing::chatRun;

// Both loads are started before either is awaited, so the second call is made without waiting for
// the first result. Awaiting each in turn would not test sharing.
QCoro::Task<std::pair<std::shared_ptr<const ChatIdentity>, std::shared_ptr<const ChatIdentity>>>
loadTwice(ChatIdentityStore& store) {
  auto a = store.load();
  auto b = store.load();
  auto first = co_await std::move(a);
  auto second = co_await std::move(b);
  co_return std::make_pair(first, second);
}

TEST(ChatIdentityStore, ConcurrentLoadsShareOneIdentityWrittenOnce) {
  base::QtScheduler scheduler;
  FakeSecretStore secrets;
  ChatIdentityStore store(secrets, scheduler);
  auto [a, b] = chatRun(loadTwice(store));
  ASSERT_TRUE(a);
  // Compares the pointers, so both callers must hold the same object and not merely equal keys.
  EXPECT_EQ(a, b);
  EXPECT_EQ(secrets.writes["chat.identity.v1"], 1);
  EXPECT_EQ(a->publicKeyHex().size(), 64u);

  // A later store restores the same key from the stored seed.
  ChatIdentityStore again(secrets, scheduler);
  auto restored = chatRun(again.load());
  EXPECT_EQ(restored->publicKeyHex(), a->publicKeyHex());
  EXPECT_EQ(secrets.writes["chat.identity.v1"], 1);
  const auto stored = nlohmann::json::parse(secrets.values["chat.identity.v1"]);
  EXPECT_EQ(stored["v"], 1);
  // 32 bytes are 256 bits, which take 43 base64 characters without padding.
  EXPECT_EQ(stored["seed"].get<std::string>().size(), 43u);
}

// The stored values cover a missing seed, text that is not JSON, a seed that does not decode, and
// JSON that is not an object. Each must lead to exactly one write of a new value.
TEST(ChatIdentityStore, UnreadableStoredValuesAreReplaced) {
  for (const char* stored : {R"({"v":1})", "not json", R"({"v":1,"seed":"!!"})", "[1]"}) {
    base::QtScheduler scheduler;
    FakeSecretStore secrets;
    secrets.values["chat.identity.v1"] = stored;
    ChatIdentityStore store(secrets, scheduler);
    auto identity = chatRun(store.load());
    ASSERT_TRUE(identity) << stored;
    EXPECT_EQ(secrets.writes["chat.identity.v1"], 1) << stored;
    EXPECT_NE(secrets.values["chat.identity.v1"], stored);
  }
}

TEST(ChatIdentityStore, ReadFailureGivesARunOnlyIdentityAndKeepsTheStoredOne) {
  base::QtScheduler scheduler;
  FakeSecretStore secrets;
  secrets.values["chat.identity.v1"] = "kept";
  secrets.failReads.insert("chat.identity.v1");
  ChatIdentityStore store(secrets, scheduler);
  auto identity = chatRun(store.load());
  ASSERT_TRUE(identity);
  // A failed read does not show that the stored value is bad, so writing here could destroy an
  // identity that is still good.
  EXPECT_EQ(secrets.writes["chat.identity.v1"], 0);
  EXPECT_EQ(secrets.values["chat.identity.v1"], "kept");

  // A write failure leaves an identity for the run.
  FakeSecretStore failing;
  failing.failWrites = true;
  ChatIdentityStore other(failing, scheduler);
  EXPECT_TRUE(chatRun(other.load()));
}

TEST(ChatMessageAuth, SignsTheCanonicalBody) {
  auto pair = friends::FriendsCrypto::keyPairFromSeed(friends::Bytes(32, 7));
  ChatIdentity identity(pair);
  const auto body = ChatMessageAuth::body("r1", 1700000000123, "hi é", identity.publicKeyHex());
  // The expected text is spelled out because a signature depends on every byte: keys in
  // alphabetical order, no spaces, and é as plain UTF-8 instead of an escape.
  EXPECT_EQ(std::string(body.begin(), body.end()),
            R"({"a":")" + identity.publicKeyHex() +
                R"(","at":1700000000123,"k":"msg","r":"r1","t":"hi é","v":1})");
  auto auth = chatRun(ChatMessageAuth::create(identity, "r1", 1700000000123, "hi é"));
  EXPECT_EQ(auth.a, identity.publicKeyHex());
  EXPECT_TRUE(friends::FriendsCrypto::verifyNow(pair.publicKey, body, auth.s));
  const auto json = auth.toJson();
  EXPECT_EQ(json.begin().key(), "a");
  // A 64-byte signature takes 86 base64 characters without padding.
  EXPECT_EQ(json["s"].get<std::string>().size(), 86u);
}

}  // namespace
}  // namespace qv::room_media
