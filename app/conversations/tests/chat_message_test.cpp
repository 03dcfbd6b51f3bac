/*
 * Checks the stored JSON form of a message, its copies and text forms, and the reading of system
 * notices. Most tests start from one sample message and change a single thing, so a failure points
 * at that field. The notice tests go from raw bytes through SystemNotice::parse, the last one by
 * way of a timeline item.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conversations/chat_message.h"
#include "conversations/conversations_exception.h"
#include "conversations/system_notice.h"
#include "conversations/tests/json_keys.h"
#include "conversations/timeline_item.h"

namespace qv::conv {
namespace {

using nlohmann::json;

ChatMessage sample() {
  ChatMessage m;
  m.id = 7;
  m.senderId = "u1";
  m.senderName = "Ann";
  m.clientMsgId = "c-7";
  m.sentAt = 1700000000123;
  m.payload = bytesOf("hello");
  return m;
}

TEST(ChatMessageJson, WritesOnlyTheKeysThatHoldSomething) {
  const auto plain = sample().toJson();
  // The keys stand in the order they were written, not sorted. Kind, edit time, deletion and
  // modification are left out while they hold their defaults.
  EXPECT_EQ(keysOf(plain), (std::vector<std::string>{"i", "s", "n", "c", "t", "p"}));
  EXPECT_EQ(plain["p"], "aGVsbG8=");

  ChatMessage full = sample();
  full.kind = MessageKind::system;
  full.editedAt = 5;
  full.deleted = true;
  full.modEventId = 9;
  const auto all = full.toJson();
  EXPECT_EQ(keysOf(all),
            (std::vector<std::string>{"i", "s", "n", "c", "t", "p", "k", "e", "d", "m"}));
  EXPECT_EQ(all["k"], 1);
  EXPECT_EQ(all["d"], 1);
  EXPECT_EQ(ChatMessage::fromJson(all), full);
  // Parsing into plain json sorts the keys, so this also shows that reading doesn't depend on
  // their order.
  EXPECT_EQ(ChatMessage::fromJson(json::parse(all.dump())), full);
}

TEST(ChatMessageJson, ReadsOnlyWellFormedRecords) {
  // Going through text gives a plain json value that the cases below can edit.
  const json base = json::parse(sample().toJson().dump());
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool readable;
  };
  // The first six keys are required and must have the right type, and the id can't be 0. The
  // optional ones may be null, which reads as absent, but a wrong type such as true for "d" spoils
  // the record. An integer kind that is not known, here 2, is read as text.
  const Case cases[] = {
      {"as written", [](json&) {}, true},
      {"id 0", [](json& j) { j["i"] = 0; }, false},
      {"id as text", [](json& j) { j["i"] = "7"; }, false},
      {"no client id", [](json& j) { j.erase("c"); }, false},
      {"sender not a string", [](json& j) { j["s"] = 1; }, false},
      {"time as a real", [](json& j) { j["t"] = 1.5; }, false},
      {"payload not Base64", [](json& j) { j["p"] = "a!=="; }, false},
      {"kind as text", [](json& j) { j["k"] = "1"; }, false},
      {"kind 2", [](json& j) { j["k"] = 2; }, true},
      {"kind null", [](json& j) { j["k"] = nullptr; }, true},
      {"deleted 0", [](json& j) { j["d"] = 0; }, true},
      {"deleted true (not an integer)", [](json& j) { j["d"] = true; }, false},
      {"modification null", [](json& j) { j["m"] = nullptr; }, true},
      {"not an object", [](json& j) { j = json::array(); }, false},
  };
  for (const auto& c : cases) {
    json j = base;
    c.change(j);
    const auto m = ChatMessage::fromJson(j);
    EXPECT_EQ(m.has_value(), c.readable) << c.name;
    // Each readable case must end with the default kind, deletion and modification, whether the
    // key was absent, null, 0 or unknown.
    if (m) {
      EXPECT_EQ(m->kind, MessageKind::text) << c.name;
      EXPECT_FALSE(m->deleted) << c.name;
      EXPECT_EQ(m->modEventId, 0) << c.name;
    }
  }
}

TEST(ChatMessage, TextToStringAndCopyWith) {
  ChatMessage m = sample();
  // 0x80 is a continuation byte with nothing before it, so it is not valid UTF-8 and turns into
  // U+FFFD, the bytes EF BF BD.
  m.payload = {'a', 0x80, 'b'};
  // The literal is split because the b would otherwise be read as another hex digit of \xBD.
  EXPECT_EQ(m.text(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(sample().toString(), "ChatMessage(7, u1, 5 bytes)");

  // Only the payload, the edit time and the modification id are given; "hello" with 5 bytes
  // becomes "hey" with 3, and the client id stays.
  const ChatMessage edited = sample().copyWith(bytesOf("hey"), std::nullopt, 99, 8);
  EXPECT_EQ(edited.toString(), "ChatMessage(7, u1, 3 bytes, edited)");
  EXPECT_EQ(edited.modEventId, 8);
  EXPECT_EQ(edited.clientMsgId, "c-7");
  const ChatMessage gone = edited.copyWith({}, true);
  EXPECT_EQ(gone.toString(), "ChatMessage(7, u1, 0 bytes, deleted, edited)");
  EXPECT_EQ(gone.editedAt, 99);  // kept when not given
}

TEST(ConvSummaryAndException, TextForms) {
  EXPECT_EQ((ConvSummary{"c1", 3, 40, 37}).toString(),
            "ConvSummary(c1, unread 3, last 40, read 37)");
  // The retryable flag is set but does not show in the text.
  EXPECT_EQ(ConversationsException("busy", 4503, true).toString(),
            "ConversationsException(busy, 4503)");
  EXPECT_EQ(ConversationsException::closed().toString(), "ConversationsException(closed)");
  // The code comes with the factory, whatever message is passed.
  EXPECT_EQ(ConversationsException::notFriends("conversation closed").code(), 4403);
  EXPECT_FALSE(ConversationsException::notFound().retryable());
}

TEST(SystemNoticeParse, ReadsTheNoticeOrNothing) {
  auto parse = [](std::string_view text) { return SystemNotice::parse(bytesOf(text)); };

  // Keys that parse doesn't look for, such as callId, are ignored.
  const auto missed = parse(R"({"ev":"call","outcome":"missed","callId":"k1"})");
  ASSERT_TRUE(missed);
  EXPECT_EQ(missed->event, GroupEvent::call);
  EXPECT_EQ(missed->outcome, "missed");
  EXPECT_TRUE(missed->actor.empty());
  EXPECT_FALSE(missed->subject);
  EXPECT_EQ(missed->durationSec, 0);
  EXPECT_FALSE(missed->video);

  // The numeric name is dropped while the id beside it is kept. The empty subject object still
  // counts as a subject, unlike the missing one above.
  const auto renamed =
      parse(R"({"ev":"renamed","actor":{"id":"u1","name":7},"subject":{},"text":"Team",)"
            R"("durationSec":12,"video":true})");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->event, GroupEvent::renamed);
  EXPECT_EQ(renamed->actor, (NoticeUser{"u1", ""}));
  EXPECT_EQ(renamed->subject, NoticeUser{});
  EXPECT_EQ(renamed->text, "Team");
  EXPECT_EQ(renamed->durationSec, 12);
  EXPECT_TRUE(renamed->video);

  // An unfamiliar event still gives a notice; only a missing or non-string "ev" gives none.
  EXPECT_EQ(parse(R"({"ev":"exploded"})")->event, GroupEvent::unknown);
  EXPECT_FALSE(parse(R"({"ev":"call","video":"true"})")->video);
  EXPECT_EQ(parse(R"({"ev":"call","durationSec":1.5})")->durationSec, 0);
  // The entry with \xC0 is an ordinary literal because a raw one would keep the escape as text.
  // That byte never occurs in valid UTF-8, so the payload fails before any JSON is read.
  for (std::string_view bad :
       {R"({"ev":3})", R"(["ev"])", "not json", "{\"ev\":\"call\xC0\"}", R"({"x":"call"})"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  // The brackets balance, but the value is nested 100 deep and is an array, not an object.
  EXPECT_FALSE(parse(std::string(100, '[') + std::string(100, ']')));
}

TEST(TimelineItem, NoticeOnlyForSystemItems) {
  TimelineItem item;
  // The payload is a valid notice from the start, so the kind alone decides whether the item gives
  // one.
  item.payload = bytesOf(R"({"ev":"left"})");
  EXPECT_FALSE(item.notice());
  item.kind = MessageKind::system;
  ASSERT_TRUE(item.notice());
  EXPECT_EQ(item.notice()->event, GroupEvent::left);
}

}  // namespace
}  // namespace qv::conv
