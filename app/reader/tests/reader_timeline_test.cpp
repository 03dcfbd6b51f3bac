/*
 * Feeds hand-built room messages to a ReaderTimeline and collects each snapshot it passes to the
 * callback. Time stands still until a test advances the virtual scheduler, so the number of
 * snapshots tells when the timeline woke. line() makes the line objects, with a revision chosen by
 * the test, and snapshot() the message around them; one such message has to come before a reader
 * message counts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/virtual_scheduler.h"
#include "reader/reader_timeline.h"

namespace qv::reader {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct ReaderTimelineTest : ::testing::Test {
  std::int64_t now() { return scheduler.clock().nowMs(); }
  // The revision also names the line, as "l" and the number; without displayAt the line is due at
  // once.
  json line(const std::string& text, std::int64_t revision,
            std::optional<std::int64_t> displayAt = std::nullopt) {
    json l = {{"source", "script"},
              {"text", text},
              {"lineId", "l" + std::to_string(revision)},
              {"revision", revision},
              {"updatedAt", now()}};
    if (displayAt) l["displayAt"] = *displayAt;
    return l;
  }
  // A vector, not a json: clang reads `json x = {oneLine}` as a copy of the
  // line, g++ as an array of one.
  json snapshot(std::vector<json> updates = {}, std::string epoch = "1") {
    // A session runs: the message's own line is a script line already seen.
    return {{"type", "snapshot"},
            {"epoch", epoch},
            {"serverNow", now()},
            {"updates", json(updates)},
            {"reactions", json::array()},
            {"source", "script"},
            {"revision", 0}};
  }
  // Valid only once a snapshot has arrived, as back() on an empty vector is undefined; a test that
  // expects none checks the vector itself.
  const RoomReaderSnapshot& last() const { return snapshots.back(); }

  base::VirtualScheduler scheduler;
  std::vector<RoomReaderSnapshot> snapshots;
  // Declared last, so it is destroyed first, before the vector its callback writes to and the
  // scheduler it refers to.
  ReaderTimeline timeline{[this](const RoomReaderSnapshot& s) { snapshots.push_back(s); },
                          scheduler.clock(), scheduler};
};

TEST_F(ReaderTimelineTest, AReaderMessageBeforeAnySnapshotIsIgnored) {
  timeline.receiveMessage({{"type", "reader"}, {"payload", line("early", 1)}});
  timeline.receiveMessage({{"type", "other"}});
  timeline.receiveMessage(json::array());
  EXPECT_TRUE(snapshots.empty());
  timeline.receiveMessage(snapshot());
  // Revision 1 is used again here, so the ignored early line cannot have been recorded as seen.
  timeline.receiveMessage({{"type", "reader"}, {"payload", line("now", 1)}});
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(last().line.text, "now");
}

TEST_F(ReaderTimelineTest, ALineAheadShowsWhenDueWithoutANewMessage) {
  timeline.receiveMessage(snapshot({line("later", 1, now() + 5000)}));
  EXPECT_EQ(last().line.source, ReaderSource::idle);
  scheduler.advance(4999ms);
  EXPECT_EQ(snapshots.size(), 1u);
  scheduler.advance(1ms);
  // No message arrived in between; the second snapshot comes from the timer, 4999 + 1 = 5000 ms
  // after the first.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(last().line.text, "later");
  EXPECT_EQ(last().now, now());
}

TEST_F(ReaderTimelineTest, OfTwoLinesDueAtOnceTheLaterWins) {
  // Both fall due in the same wake-up: both leave the queue, and the one with revision 2 stays
  // current.
  timeline.receiveMessage(snapshot({line("b", 1, now() + 1000), line("a", 2, now() + 1000)}));
  scheduler.advance(1000ms);
  EXPECT_EQ(last().line.text, "a");  // arrived later
  EXPECT_EQ(timeline.pendingCount(), 0u);
}

TEST_F(ReaderTimelineTest, AnIdleLineOfRevisionZeroClearsTheSession) {
  timeline.receiveMessage(snapshot({line("shown", 1), line("waiting", 2, now() + 9000)}));
  EXPECT_EQ(last().line.text, "shown");
  json idle = snapshot();
  idle["source"] = "idle";
  idle["revision"] = 0;
  timeline.receiveMessage(idle);
  EXPECT_EQ(last().line, ReaderLine::idle());
  EXPECT_EQ(timeline.pendingCount(), 0u);
  // 10 s goes past the 9 s at which "waiting" would have come due, which shows that it was dropped
  // and not just hidden.
  scheduler.advance(10s);
  EXPECT_EQ(last().line, ReaderLine::idle());
}

TEST_F(ReaderTimelineTest, RevisionsGrowWithinAnEpochAndStartAgainInANewOne) {
  timeline.receiveMessage(snapshot({line("five hundred", 500)}));
  timeline.receiveMessage(snapshot({line("stale", 499)}));
  EXPECT_EQ(last().line.text, "five hundred");
  // Revision 1 is far below 500, but the new epoch starts the comparison afresh.
  timeline.receiveMessage(snapshot({line("fresh", 1)}, "2"));
  EXPECT_EQ(last().line.text, "fresh");
  EXPECT_EQ(last().epoch, "2");
}

TEST_F(ReaderTimelineTest, AShowEndsOnTime) {
  json s = snapshot();
  s["show"] = {{"id", 4},
               {"seed", 9},
               {"startedAt", now() - 1000},
               {"endsAt", now() + 3000},
               {"duration", 4.0}};
  timeline.receiveMessage(s);
  ASSERT_TRUE(last().show);
  EXPECT_EQ(last().show->seed, 9);
  scheduler.advance(3000ms);
  // No message ends the show; the timer fires at endsAt and brings a second snapshot without it.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_FALSE(last().show);
}

TEST_F(ReaderTimelineTest, AWordAheadWakesTheTimeline) {
  json l = line("hello there", 1);
  l["source"] = "speech";
  l["words"] = {{{"id", "u1:0"}, {"text", "hello"}, {"at", now()}},
                {{"id", "u1:1"}, {"text", "there"}, {"at", now() + 200}},
                {{"id", 7}, {"text", 3}, {"at", now()}}};  // no word: text is not text
  timeline.receiveMessage(snapshot({l}));
  // The word due in 200 ms is already in the list; the later snapshot marks the moment it falls
  // due.
  ASSERT_EQ(last().line.words.size(), 2u);
  scheduler.advance(199ms);
  EXPECT_EQ(snapshots.size(), 1u);
  scheduler.advance(1ms);
  EXPECT_EQ(snapshots.size(), 2u);
}

TEST_F(ReaderTimelineTest, AtMostOneHundredFiftyLinesWait) {
  std::vector<json> updates;
  for (int i = 1; i <= 151; ++i) updates.push_back(line("l" + std::to_string(i), i, now() + 60000));
  timeline.receiveMessage(snapshot(updates));
  // One line more than kMaxPending was sent. The one left out is not the newest, since l151 is
  // shown when all fall due.
  EXPECT_EQ(timeline.pendingCount(), 150u);
  scheduler.advance(60s);
  EXPECT_EQ(last().line.text, "l151");
}

TEST_F(ReaderTimelineTest, TheServerClockOffsetSurvivesAReset) {
  json s = snapshot();
  s["serverNow"] = now() + 2500;
  timeline.receiveMessage(s);
  EXPECT_EQ(timeline.serverNow(), now() + 2500);
  timeline.reset();
  EXPECT_FALSE(timeline.latest());
  EXPECT_EQ(timeline.serverNow(), now() + 2500);
  timeline.receiveMessage({{"type", "reader"}, {"payload", line("x", 1)}});
  EXPECT_EQ(snapshots.size(), 1u);  // nothing processed since the reset
}

TEST_F(ReaderTimelineTest, ValuesOfTheMessage) {
  json s = snapshot();
  s["settings"] = {{"visualizerEnabled", false}};
  s["reactions"] = {
      {{"id", 3.9}, {"at", now()}, {"x", 0.5}, {"y", 0.25}, {"seed", 11}, {"clientId", "c-1"}},
      {{"id", 4}, {"at", now()}, {"x", "left"}, {"y", 0.25}, {"seed", 11}}};
  s["source"] = "script";
  s["text"] = "own line";
  s["revision"] = 2.7;
  timeline.receiveMessage(s);
  EXPECT_FALSE(last().visualizerEnabled);
  ASSERT_EQ(last().reactions.size(), 1u);
  // Fractions are cut, not rounded: 3.9 becomes 3. A wrong type in a needed field, here x as text,
  // drops the whole reaction.
  EXPECT_EQ(last().reactions[0].id, 3);
  EXPECT_EQ(last().reactions[0].clientId, "c-1");
  EXPECT_EQ(last().line.text, "own line");
  EXPECT_EQ(last().line.revision, 2);
  // A settings text that is no map counts as enabled.
  s["settings"] = "on";
  s["revision"] = 3;
  timeline.receiveMessage(s);
  EXPECT_TRUE(last().visualizerEnabled);
}

TEST_F(ReaderTimelineTest, AfterDisposalMessagesAreIgnored) {
  timeline.receiveMessage(snapshot({line("a", 1, now() + 1000)}));
  timeline.dispose();
  // Two seconds would have made line "a" due; the count of 1 shows that neither the timer nor the
  // message after it got through.
  scheduler.advance(2s);
  timeline.receiveMessage(snapshot({line("b", 2)}));
  EXPECT_EQ(snapshots.size(), 1u);
}

}  // namespace
}  // namespace qv::reader
