/*
 * The text formats around call alerts are checked here: percent encoding, the argument string of
 * an activation, XML escaping and the tab-separated lines of the pending file. Where a format is
 * both written and read, the tests go both ways, so a change to one side has to be matched on the
 * other.
 */
#include <gtest/gtest.h>

#include "desktop_calls/call_alert_codec.h"

namespace qv::desktop_calls {
namespace {

// Encoding goes by UTF-16 unit, not by UTF-8 byte: a unit up to FF becomes two hex digits, so the
// accented e gives %E9 and not %C3%A9. A larger one takes the %u form with four digits, and an
// emoji becomes two of those.
TEST(CallAlertCodecTest, PercentCodec) {
  struct Case {
    QString plain;
    QString encoded;
  };
  const Case cases[] = {
      {"c1", "c1"},
      {"a&b=c d", "a%26b%3Dc%20d"},
      {QString::fromUtf8("\xC3\xA9"), "%E9"},
      {QString::fromUtf8("\xE2\x82\xAC"), "%u20AC"},
      {"-._~", "-._~"},
      {QString::fromUtf8("\xF0\x9F\x98\x80"), "%uD83D%uDE00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentEncode(c.plain), c.encoded);
    EXPECT_EQ(percentDecode(c.encoded), c.plain);
  }
  struct Decode {
    QString in;
    QString out;
  };
  // Broken escapes stay in the text as they came, and a plus sign is not turned into a space.
  const Decode decodes[] = {
      {"%41", "A"},         {"%u00e9", QString::fromUtf8("\xC3\xA9")},
      {"%zz", "%zz"},       {"%4", "%4"},
      {"a+b", "a+b"},       {"%u12", "%u12"},
      {"%u12zz", "%u12zz"}, {"100%", "100%"},
  };
  for (const Decode& d : decodes) EXPECT_EQ(percentDecode(d.in), d.out) << d.in.toStdString();
}

TEST(CallAlertCodecTest, ToastArgumentsParse) {
  EXPECT_EQ(toastArguments("answer", "c 1"), "action=answer&uuid=c%201");
  struct Case {
    QString arguments;
    QString action, uuid, ringId, sealed;
  };
  // When a key repeats, the last value wins, so decline followed by open gives open. An unknown
  // action, one in the wrong case or a missing uuid empties every field, while junk parts and
  // unknown keys are skipped.
  const Case cases[] = {
      {"action=answer&uuid=c%201", "answer", "c 1", "", ""},
      {"action=open&uuid=c1&ringId=r1&sealed=s1", "open", "c1", "r1", "s1"},
      {"uuid=c1&action=decline&action=open", "open", "c1", "", ""},
      {"action=call&uuid=c1", "", "", "", ""},
      {"action=answer", "", "", "", ""},
      {"action=Answer&uuid=c1", "", "", "", ""},
      {"junk&action=answer&uuid=c1&x=y", "answer", "c1", "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const ToastActivation a = parseToastArguments(c.arguments);
    EXPECT_EQ(a.action, c.action) << c.arguments.toStdString();
    EXPECT_EQ(a.uuid, c.uuid) << c.arguments.toStdString();
    EXPECT_EQ(a.ringId, c.ringId);
    EXPECT_EQ(a.sealed, c.sealed);
  }
}

TEST(CallAlertCodecTest, XmlEscape) {
  // The ampersand of the input is escaped once; those that the other replacements add are left
  // alone.
  EXPECT_EQ(xmlEscape("a<b & c"), "a&lt;b &amp; c");
  EXPECT_EQ(xmlEscape("\"'>"), "&quot;&apos;&gt;");
}

TEST(CallAlertCodecTest, PendingLinesParse) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<CallAlertEvent> events;
  };
  // A line counts with exactly two or four fields and with both type and uuid filled. Three fields
  // are dropped whole instead of being read as two.
  const Case cases[] = {
      {"one field", "answered\r\n", {}},
      {"two fields CR LF", "answered\tc1\r\n", {{"answered", "c1", "", ""}}},
      {"three fields", "push\tc1\tr1\n", {}},
      {"four fields, no final LF", "push\tc1\tr1\ts1", {{"push", "c1", "r1", "s1"}}},
      {"empty type or uuid", "\tc1\nended\t\n", {}},
      {"order kept",
       "ended\tc1\nanswered\tc2\n",
       {{"ended", "c1", "", ""}, {"answered", "c2", "", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parsePendingEvents(c.text), c.events) << c.name;
}

TEST(CallAlertCodecTest, PendingFileKeepsTheNewestTwenty) {
  std::vector<CallAlertEvent> events;
  std::string text;
  for (int i = 0; i < 21; ++i) {
    events.push_back({"ended", "c" + std::to_string(i), {}, {}});
    text += "ended\tc" + std::to_string(i) + "\n";
  }
  const auto parsed = parsePendingEvents(text);
  ASSERT_EQ(parsed.size(), 20u);
  EXPECT_EQ(parsed.front().uuid, "c1");
  const std::string written = formatPendingEvents(events);
  // The newline in the pattern ends the id, so c10 and c20 do not match it.
  EXPECT_EQ(written.find("c0\n"), std::string::npos);
  EXPECT_EQ(parsePendingEvents(written), parsed);
}

TEST(CallAlertCodecTest, SeparatorsInFieldsAreDropped) {
  const std::string written = formatPendingEvents(
      {{"push", "c\t1", "r\n1", "s\r1"}, {"ended", "\t", {}, {}}, {"answered", "c2", {}, {}}});
  // Tabs and line breaks inside a field would shift the columns, so they are taken out: "c\t1" is
  // written as c1. The second event's uuid is nothing but a tab, so it ends up empty and the event
  // is left out.
  EXPECT_EQ(written, "push\tc1\tr1\ts1\nanswered\tc2\n");
}

}  // namespace
}  // namespace qv::desktop_calls
