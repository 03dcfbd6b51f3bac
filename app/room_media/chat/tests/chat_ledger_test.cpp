/*
 * Checks that the ledger reaches the same lines and texts whatever order messages and operations
 * arrive in, and that it refuses operations that are malformed, forged or from someone other than
 * the line's author. Lines and signed operations are built by a shared fixture and fed through
 * addMessage and applyOp, whose results tell whether anything visible changed. Further tests cover
 * the limits: the time a delete-all reaches, the cap on waiting edits, and when server text may
 * replace a line.
 */
#include "room_media/chat/chat_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <variant>

#include "room_media/chat/tests/chat_test_support.h"

namespace qv::room_media {
namespace {

using testing::chatRun;
using testing::chatSyncVerifier;

// Alice and Bob come from fixed seeds, so their keys are the same in every run. Helper times are
// in milliseconds and are multiplied by 1000 for the microsecond interfaces. A null author builds
// a guest line, which carries no author key.
struct LedgerFixture : ::testing::Test {
  ChatIdentity alice{friends::FriendsCrypto::keyPairFromSeed(friends::Bytes(32, 1))};
  ChatIdentity bob{friends::FriendsCrypto::keyPairFromSeed(friends::Bytes(32, 2))};

  ChatLedger ledger() { return ChatLedger("room", chatSyncVerifier()); }
  ChatOp op(const ChatIdentity& who, ChatOpKind kind, std::optional<std::string> id,
            std::int64_t atMs, std::optional<std::string> text = {}, std::string room = "room") {
    return chatRun(
        ChatOp::create(who, kind, std::move(id), atMs * 1000, std::move(room), std::move(text)));
  }
  LedgerMessage line(const ChatIdentity* who, std::string id, std::int64_t atMs,
                     std::string text = "line") {
    LedgerMessage m;
    m.id = std::move(id);
    m.name = who ? "someone" : "Guest";
    m.text = std::move(text);
    m.sentAtMicros = atMs * 1000;
    if (who) m.author = who->publicKeyHex();
    return m;
  }
  static std::vector<std::pair<std::string, std::string>> texts(const ChatLedger& l) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : l.messages()) out.emplace_back(m.id, m.text);
    // Sorting by id leaves display order out of the comparison, so these tests judge only which
    // lines exist and what they say.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LedgerFixture, OpsRoundTripAndMalformedOnesAreRefused) {
  const ChatOp edit = op(alice, ChatOpKind::edit, "m1", 5, "new");
  EXPECT_EQ(ChatOp::fromJson(nlohmann::json::parse(edit.toJson().dump())), edit);
  EXPECT_TRUE(chatRun(edit.verify(chatSyncVerifier())));
  EXPECT_EQ(edit.toJson().dump().substr(0, 23), R"({"k":"edit","r":"room",)");
  // Each entry breaks one rule: not an object, an unknown kind, an edit without text, a delete
  // without a message id, a fractional time, a signature of one base64 character, which cannot
  // encode a byte, and an author that is not a string.
  const char* bad[] = {
      R"([])",
      R"({"k":"move","r":"x","a":"00","s":"AA","at":1,"m":"1"})",
      R"({"k":"edit","r":"x","a":"00","s":"AA","at":1,"m":"1"})",
      R"({"k":"delete","r":"x","a":"00","s":"AA","at":1})",
      R"({"k":"delete","r":"x","a":"00","s":"AA","at":1.5,"m":"1"})",
      R"({"k":"delete","r":"x","a":"00","s":"A","at":1,"m":"1"})",
      R"({"k":"delete-all","r":"x","a":5,"s":"AA","at":1})",
  };
  for (const char* text : bad)
    EXPECT_THROW(ChatOp::fromJson(nlohmann::json::parse(text)), ChatOpFormatError) << text;
  // A delete-all has no target, so its m is dropped even with the wrong type. A negative time and
  // a non-hex author still parse; the author fails only in verify.
  const auto all = ChatOp::fromJson(
      nlohmann::json::parse(R"({"k":"delete-all","r":"x","a":"zz","s":"AA","at":-1,"m":5})"));
  EXPECT_FALSE(all.m);
  EXPECT_FALSE(chatRun(all.verify(chatSyncVerifier())));  // author key is not hex
  // Plain integer division would round -1 toward zero and give 0; flooring gives -1, and -1001
  // gives -2.
  EXPECT_EQ(chatFloorMs(-1), -1);
  EXPECT_EQ(chatFloorMs(-1000), -1);
  EXPECT_EQ(chatFloorMs(-1001), -2);
  EXPECT_EQ(chatFloorMs(1999), 1);
}

TEST_F(LedgerFixture, AnyArrivalOrderEndsWithTheSameLines) {
  // Both edits hit the same line in the same millisecond, so only the signature text can decide
  // between them.
  ChatOp tieA = op(alice, ChatOpKind::edit, "a2", 50, "tie A");
  ChatOp tieB = op(alice, ChatOpKind::edit, "a2", 50, "tie B");
  using Item = std::variant<LedgerMessage, ChatOp>;
  // Alice's delete-all at 15 removes a1, sent at 10, despite its later edits, and spares a2 and
  // a3. Bob may delete his own b1 but cannot edit a3 or delete a1. The guest line g1 has no
  // author, so Alice's edit does not touch it, and the operation for another room is ignored.
  std::vector<Item> items = {
      line(&alice, "a1", 10),
      line(&alice, "a2", 20),
      line(&alice, "a3", 100),
      line(&bob, "b1", 15),
      line(nullptr, "g1", 16),
      op(alice, ChatOpKind::edit, "a1", 30, "first edit"),
      op(alice, ChatOpKind::edit, "a1", 40, "second edit"),
      tieA,
      tieB,
      op(alice, ChatOpKind::edit, "a3", 120, "a3 edited"),
      op(bob, ChatOpKind::edit, "a3", 130, "hijack"),
      op(bob, ChatOpKind::remove, "a1", 60),
      op(bob, ChatOpKind::remove, "b1", 70),
      op(alice, ChatOpKind::deleteAll, std::nullopt, 15),
      op(alice, ChatOpKind::edit, "g1", 20, "not yours"),
      op(alice, ChatOpKind::edit, "a1", 40, "other room", "elsewhere"),
  };
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::optional<std::vector<std::pair<std::string, std::string>>> expected;
  std::mt19937 random(7);
  // The first round uses the listed order and sets the expected result, which is also checked
  // against literal values. The order is shuffled only at the end of each round.
  for (int round = 0; round < 60; ++round) {
    ChatLedger l = ledger();
    for (std::size_t i : order) {
      if (auto* m = std::get_if<LedgerMessage>(&items[i])) {
        chatRun(l.addMessage(*m));
      } else {
        chatRun(l.applyOp(std::get<ChatOp>(items[i])));
      }
    }
    const auto got = texts(l);
    if (!expected) {
      expected = got;
      // The winner is chosen by encoded text, as the ledger does. Comparing raw signature bytes
      // could pick the other edit, because the base64 alphabet is not in ASCII order.
      const std::string tieWinner =
          friends::FriendsCrypto::b64u(tieA.s) > friends::FriendsCrypto::b64u(tieB.s) ? "tie A"
                                                                                      : "tie B";
      const std::vector<std::pair<std::string, std::string>> want = {
          {"a2", tieWinner}, {"a3", "a3 edited"}, {"g1", "line"}};
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(got, *expected) << "round " << round;
    std::shuffle(order.begin(), order.end(), random);
  }
}

TEST_F(LedgerFixture, DeleteAllCoversOnlyEarlierLinesOfItsAuthor) {
  ChatLedger l = ledger();
  chatRun(l.addMessage(line(&alice, "early", 10)));
  chatRun(l.addMessage(line(&alice, "at", 20)));
  chatRun(l.addMessage(line(&alice, "late", 21)));
  chatRun(l.addMessage(line(&bob, "bob", 5)));
  EXPECT_TRUE(chatRun(l.applyOp(op(alice, ChatOpKind::deleteAll, std::nullopt, 20))));
  // The bound is inclusive: the lines at 10 and 20 go, while the one at 21 and Bob's line stay.
  EXPECT_EQ(texts(l).size(), 2u);
  // The delete-all is remembered, so a covered line that arrives afterwards is refused.
  EXPECT_FALSE(chatRun(l.addMessage(line(&alice, "arrives-late", 19))));
  EXPECT_FALSE(chatRun(l.applyOp(op(alice, ChatOpKind::deleteAll, std::nullopt, 20))));
  EXPECT_FALSE(chatRun(l.applyOp(op(alice, ChatOpKind::deleteAll, std::nullopt, 19))));
  EXPECT_EQ(l.lastDeleteAtMicros(), 20000);
  // A delete of someone else's line is refused and not recorded.
  EXPECT_FALSE(chatRun(l.applyOp(op(alice, ChatOpKind::remove, "bob", 30))));
  EXPECT_EQ(l.syncOps().size(), 1u);
  // A tampered signature changes nothing.
  ChatOp forged = op(bob, ChatOpKind::remove, "bob", 40);
  // Bob owns this line, so the operation would succeed if its signature were intact.
  forged.s[0] ^= 1;
  EXPECT_FALSE(chatRun(l.applyOp(forged)));
  EXPECT_EQ(texts(l).size(), 2u);
}

TEST_F(LedgerFixture, PendingEditsAreCappedAndServerTextYieldsToEdits) {
  ChatLedger l = ledger();
  // No lines exist yet, so every edit has to wait; 500 fills the queue to kMaxPendingEdits.
  for (int i = 0; i < 500; ++i)
    chatRun(l.applyOp(op(alice, ChatOpKind::edit, "m" + std::to_string(i), 100, "e")));
  EXPECT_EQ(l.pendingEditCount(), 500u);
  // A newer edit for a held key replaces it without evicting.
  chatRun(l.applyOp(op(alice, ChatOpKind::edit, "m0", 200, "newer")));
  EXPECT_EQ(l.pendingEditCount(), 500u);
  // A 501st key pushes out the front entry. That is m0, because its replacement by the newer edit
  // kept its old place in the queue.
  chatRun(l.applyOp(op(alice, ChatOpKind::edit, "m500", 100, "e")));
  EXPECT_EQ(l.pendingEditCount(), 500u);
  // m0 was the oldest entry and went; its message arrives unedited.
  chatRun(l.addMessage(line(&alice, "m0", 1, "orig")));
  chatRun(l.addMessage(line(&alice, "m1", 1, "orig")));
  EXPECT_EQ(texts(l),
            (std::vector<std::pair<std::string, std::string>>{{"m0", "orig"}, {"m1", "e"}}));

  // m1 already carries an author's edit, so server text must not replace it. m0 has none and
  // accepts the text once; repeating the same text changes nothing and returns false.
  EXPECT_FALSE(l.overwriteServerText("m1", "server"));
  EXPECT_TRUE(l.overwriteServerText("m0", "server"));
  EXPECT_FALSE(l.overwriteServerText("m0", "server"));
  EXPECT_FALSE(l.overwriteServerText("nope", "x"));

  // An edit older than the line's own edited time is refused.
  LedgerMessage edited = line(&bob, "b", 1, "server edit");
  // This is 50 ms, so edits at 49 and 50 lose and the one at 51 wins: an edit must be strictly
  // later than the time the line already carries.
  edited.editedAtMicros = 50'000;
  chatRun(l.addMessage(edited));
  EXPECT_FALSE(chatRun(l.applyOp(op(bob, ChatOpKind::edit, "b", 49, "old"))));
  EXPECT_FALSE(chatRun(l.applyOp(op(bob, ChatOpKind::edit, "b", 50, "same"))));
  EXPECT_TRUE(chatRun(l.applyOp(op(bob, ChatOpKind::edit, "b", 51, "later"))));
  l.forget({"b"});
  EXPECT_EQ(l.messages().size(), 2u);
  const auto json = l.toJson();
  EXPECT_EQ(json["v"], 1);
  EXPECT_EQ(json["m"][0]["id"], "m0");
}

}  // namespace
}  // namespace qv::room_media
