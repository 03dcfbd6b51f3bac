/*
 * Drives a ReaderController with live messages and checks what it shows and what it commands. The
 * fixture supplies virtual time, a pipeline whose results can be held back and a recording
 * visualizer, so a test reads effects as command strings or from the reader's own state. Tests
 * that look at uploads let the scheduler run first. A line is uploaded once the reader is active
 * and has a stage size, so tests that expect uploads set both, in either order.
 */
#include <gtest/gtest.h>

#include "base/virtual_scheduler.h"
#include "native_visualizer/testing/visualizer_stand_in.h"
#include "reader/reader_controller.h"

namespace qv::reader {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using visualizer::testing::FixedMetricsSentencePipeline;
using visualizer::testing::RecordingVisualizerController;

// Members are destroyed from last to first, so the subscription goes before the reader, and the
// reader before the pipeline and scheduler it was given. Keep scheduler above pipeline, whose
// initializer uses it.
struct ReaderControllerTest : ::testing::Test {
  ReaderControllerTest() {
    auto recording = std::make_unique<RecordingVisualizerController>();
    visualizer = recording.get();
    reader = std::make_unique<ReaderController>(
        std::move(recording), pipeline,
        [](const CueBadge&, double s) {
          return BadgeSize{2 * s, s};
        },
        scheduler.clock(), scheduler);
    reader->setLiveClientId("me-client");
    sub = reader->listen([this] { ++notified; });
  }

  std::int64_t now() { return scheduler.clock().nowMs(); }
  // Each call raises revision, so even a message with the same text and id is newer to the
  // timeline and is not dropped as stale. A test of repeated lines thus reaches the reader's own
  // comparison.
  json message(const std::string& source, const std::string& text, const std::string& lineId,
               json words = json::array()) {
    return {{"type", "snapshot"},     {"epoch", "e1"},  {"serverNow", now()},
            {"source", source},       {"text", text},   {"lineId", lineId},
            {"revision", ++revision}, {"words", words}, {"reactions", json::array()}};
  }
  void script(const std::string& text, const std::string& lineId, json words = json::array()) {
    reader->receiveLiveMessage(message("script", text, lineId, std::move(words)));
    settle();
  }
  json word(const std::string& id, const std::string& text, std::int64_t at) {
    return {{"id", id}, {"text", text}, {"at", at}};
  }
  void settle() { scheduler.advance(0ms); }
  void stage() { reader->setStage({1000, 600}, false, 1.0); }

  base::VirtualScheduler scheduler;
  FixedMetricsSentencePipeline pipeline{scheduler};
  RecordingVisualizerController* visualizer = nullptr;
  std::unique_ptr<ReaderController> reader;
  base::Subscription sub;
  int notified = 0;
  std::int64_t revision = 0;
};

TEST_F(ReaderControllerTest, TheSameTextAndIdTwiceStartNothing) {
  reader->setActive(true);
  stage();
  script("Hello world", "l1");
  EXPECT_EQ(visualizer->count("upload 1"), 1);
  EXPECT_EQ(visualizer->commands.back(), "slide 0 immediate");
  EXPECT_EQ(reader->caption().value(), "Hello world");
  // This second message differs only in its revision. count("upload") also takes in "upload 1", so
  // the total shows no further upload of any kind.
  script("Hello world", "l1");
  EXPECT_EQ(visualizer->count("upload"), 1);
  EXPECT_EQ(visualizer->count("cancelTransition"), 1);
}

TEST_F(ReaderControllerTest, ANewLineKeepsTheVisiblePreviousSentenceAndSlides) {
  reader->setActive(true);
  stage();
  script("First line", "l1");
  script("Second line", "l2");
  ASSERT_EQ(reader->sentences().size(), 2u);
  // "First line" has 10 characters with its space and is fully shown; the 11 of "Second line"
  // start at 0 until the renderer reports otherwise.
  EXPECT_EQ(reader->sentences()[0]->charOpacity.value(), std::vector<double>(10, 1.0));
  EXPECT_EQ(reader->sentences()[1]->charOpacity.value(), std::vector<double>(11, 0.0));
  EXPECT_EQ(visualizer->count("upload 2"), 1);
  EXPECT_EQ(visualizer->commands.back(), "slide 1");

  // The renderer reports opacities of the new sentence.
  visualizer->reportOpacity(1, {0.5, 1.0});
  EXPECT_EQ(reader->sentences()[1]->charOpacity.value(), (std::vector<double>{0.5, 1.0}));

  // A committed slide away from slot 0 hides it.
  const int before = notified;
  visualizer->commitSlide(1, 0);
  EXPECT_FALSE(reader->sentences()[0]->visible);
  EXPECT_EQ(notified, before + 1);
  // The hidden one goes with the next line; the shown one stays.
  script("Third", "l3");
  // Of the three lines only the hidden first is gone, so the slots move down by one and "Second
  // line" is now at index 0.
  ASSERT_EQ(reader->sentences().size(), 2u);
  EXPECT_EQ(reader->sentences()[0]->script.text, "Second line");
  // A line that is not a script line replaces them all.
  reader->receiveLiveMessage(message("idle", "", "idle"));
  EXPECT_EQ(reader->sentences().size(), 1u);
  EXPECT_FALSE(reader->sentences()[0]->script.hasChars());
}

TEST_F(ReaderControllerTest, ALineBeforeTheStageSizeUploadsAtTheFirstSetStage) {
  reader->setActive(true);
  script("Waiting for a stage", "l1");
  EXPECT_EQ(visualizer->count("upload"), 0);
  EXPECT_FALSE(reader->sentences()[0]->layout);
  stage();
  settle();
  EXPECT_TRUE(reader->sentences()[0]->layout);
  EXPECT_EQ(visualizer->count("upload 1"), 1);
  EXPECT_EQ(visualizer->count("slide 0"), 1);
  // Another size uploads again without a slide.
  reader->setStage({800, 600}, false, 2.0);
  settle();
  EXPECT_EQ(visualizer->count("upload"), 2);
  EXPECT_EQ(visualizer->count("slide"), 1);
}

TEST_F(ReaderControllerTest, AnUploadStopsWhenANewerLineCame) {
  reader->setActive(true);
  stage();
  // With hold set, both samplings stay in the pipeline, so the second line arrives while the first
  // is still unfinished.
  pipeline.hold = true;
  script("Old line", "l1");
  script("New line", "l2");
  ASSERT_EQ(pipeline.waiting(), 2u);
  pipeline.release();  // the old line's sampling
  settle();
  EXPECT_EQ(visualizer->count("upload"), 0);
  while (pipeline.release()) settle();
  settle();
  pipeline.hold = false;
  EXPECT_EQ(visualizer->count("upload 2"), 1);
}

TEST_F(ReaderControllerTest, FollowingTheScript) {
  reader->setActive(true);
  stage();
  script("Hello, world! How are you?", "l1",
         {word("w1", "hello", now()), word("w2", "how", now())});
  // Word 1, "world!", was not heard, but finding "how" at word 2 carries the cursor past it, so 0
  // to 2 all count as spoken and the cursor stands at 3, on "are".
  EXPECT_EQ(reader->sentences().back()->spokenWordIds.value(), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(reader->scriptCursor(), 3u);
}

TEST_F(ReaderControllerTest, SpeechRowsOfEightWordsAtMostThree) {
  reader->setActive(true);
  stage();
  json words = json::array();
  // words keeps growing between calls, so each message carries the utterance from its start, not
  // just the new words.
  const auto feed = [&](int upTo) {
    while (static_cast<int>(words.size()) < upTo) {
      const int i = static_cast<int>(words.size());
      words.push_back(word("u1:" + std::to_string(i), "w" + std::to_string(i), now()));
    }
    reader->receiveLiveMessage(message("speech", "", "s1", words));
  };
  feed(8);
  EXPECT_TRUE(reader->speechMode());
  EXPECT_EQ(reader->speechRows().size(), 1u);
  EXPECT_EQ(visualizer->count("cycleBackground"), 1);
  feed(9);
  EXPECT_EQ(reader->speechRows().size(), 2u);
  EXPECT_EQ(visualizer->count("cycleBackground"), 2);
  // 25 words make rows of 8, 8, 8 and 1. Four rows were begun, hence serial 4, but only the last
  // three are kept: the first now starts at w8 and the last holds w24.
  feed(25);
  EXPECT_EQ(reader->speechRows().size(), 3u);
  EXPECT_EQ(reader->speechRowSerial(), 4);
  EXPECT_EQ(reader->speechRows()[0][0]->text, "w8");
  EXPECT_EQ(reader->speechRows()[2][0]->text, "w24");
}

TEST_F(ReaderControllerTest, LateSpeechWordsAreDroppedAndKnownOnesUpdated) {
  reader->setActive(true);
  stage();
  json words = {word("u1:0", "one", now()), word("u1:1", "two", now())};
  reader->receiveLiveMessage(message("speech", "", "s1", words));
  scheduler.advance(2s);
  words[1]["text"] = "too";
  // This word is new to the reader and already 3.5 s old, so it is dropped. "one" and "two" are 2
  // s old by now but were shown before, so they stay, and "two" takes its new text.
  words.push_back(word("u1:2", "late", now() - 3500));
  words.push_back(word("u1:3", "three", now()));
  reader->receiveLiveMessage(message("speech", "", "s1", words));
  ASSERT_EQ(reader->speechRows().size(), 1u);
  const ReaderSpeechRow& row = reader->speechRows()[0];
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[1]->text, "too");
  EXPECT_EQ(row[2]->text, "three");

  // A new utterance starts over, with at most its last 24 words.
  json next = json::array();
  for (int i = 0; i < 30; ++i) next.push_back(word("u2:" + std::to_string(i), "x", now()));
  reader->receiveLiveMessage(message("speech", "", "s2", next));
  std::size_t shown = 0;
  for (const auto& r : reader->speechRows()) shown += r.size();
  EXPECT_EQ(shown, 24u);
}

TEST_F(ReaderControllerTest, ReactionsThatAreReplayed) {
  reader->setActive(true);
  stage();
  const auto react = [&](std::int64_t id, std::int64_t age, const char* client) {
    json m = message("script", "Line", "l1");
    json r = {{"id", id}, {"at", now() - age}, {"x", 0.5}, {"y", 0.25}, {"seed", id * 10}};
    if (client) r["clientId"] = client;
    m["reactions"] = json::array({r});
    reader->receiveLiveMessage(m);
  };
  react(1, 0, nullptr);  // before the visualizer knows its size
  // Reaction 1 cannot be placed without a size, yet it is remembered as seen, so repeating it
  // after the resize does not set it off.
  EXPECT_EQ(visualizer->count("blast"), 0);
  visualizer->resizeTo(800, 400);
  react(1, 0, nullptr);       // seen already
  react(2, 1600, nullptr);    // too old
  react(3, 0, "me-client");   // our own
  react(4, 1500, "someone");  // just in time
  // 0.5 × 800 = 400 and 0.25 × 400 = 100 give the place, and 4 × 10 = 40 is the seed. The age
  // limit lies between 1500 ms, which still passes, and 1600 ms.
  EXPECT_EQ(visualizer->commands.back(), "blast 400 100 40");
  EXPECT_EQ(visualizer->count("blast"), 1);
}

TEST_F(ReaderControllerTest, FireworksInStepWithTheServer) {
  reader->setActive(true);
  stage();
  json m = message("script", "Line", "l1");
  m["show"] = {{"id", 1},
               {"seed", 5},
               {"startedAt", now() - 12300},
               {"endsAt", now() + 20000},
               {"duration", 32.3}};
  reader->receiveLiveMessage(m);
  // Started 12300 ms ago, the show is entered at 12.3 s of its 32.3 s; the other 20 s are the time
  // left until endsAt.
  EXPECT_EQ(visualizer->count("fireworks start seed=5 duration=32.3 at=12.3"), 1);
  EXPECT_EQ(visualizer->commands.back(), "fireworks sync at=12.3");

  json ahead = message("script", "Line", "l1");
  ahead["show"] = {{"id", 2},
                   {"seed", 6},
                   {"startedAt", now() + 2000},
                   {"endsAt", now() + 9000},
                   {"duration", 7.0}};
  reader->receiveLiveMessage(ahead);
  // The show begins in 2 s: the start command gets -0.5, while the sync after it carries the full
  // -2.
  EXPECT_EQ(visualizer->count("fireworks start seed=6 duration=7 at=-0.5"), 1);
  EXPECT_EQ(visualizer->commands.back(), "fireworks sync at=-2");

  reader->receiveLiveMessage(message("script", "Line", "l1"));
  EXPECT_EQ(visualizer->commands.back(), "fireworks finish");
}

TEST_F(ReaderControllerTest, AVisualizerSwitchedOffChangesNothing) {
  reader->setActive(true);
  stage();
  const int before = notified;
  json m = message("script", "Hidden", "l1");
  m["settings"] = {{"visualizerEnabled", false}};
  reader->receiveLiveMessage(m);
  // The caption is outside the switch: it follows the line even though no sentence is made and no
  // listener is called.
  EXPECT_EQ(notified, before);
  EXPECT_TRUE(reader->sentences().empty());
  EXPECT_EQ(reader->caption().value(), "Hidden");
}

TEST_F(ReaderControllerTest, IdleCyclesTheBackgroundAndInactiveOnlyCaptions) {
  reader->receiveLiveMessage(message("script", "Unseen", "l1"));
  EXPECT_EQ(reader->caption().value(), "Unseen");
  EXPECT_TRUE(visualizer->commands.empty());
  stage();
  reader->setActive(true);  // catches up on the latest snapshot
  settle();
  EXPECT_EQ(visualizer->count("upload 1"), 1);

  reader->receiveLiveMessage(message("idle", "", "idle"));
  EXPECT_EQ(reader->caption().value(), "");
  // One background change per 15 s of idling gives 2; going inactive ends this, so 30 s more add
  // none.
  scheduler.advance(15s);
  scheduler.advance(15s);
  EXPECT_EQ(visualizer->count("cycleBackground"), 2);
  reader->setActive(false);
  scheduler.advance(30s);
  EXPECT_EQ(visualizer->count("cycleBackground"), 2);

  reader->reset();
  EXPECT_TRUE(reader->sentences().empty());
  EXPECT_FALSE(reader->latest());
  reader->dispose();
  EXPECT_TRUE(visualizer->disposed);
}

}  // namespace
}  // namespace qv::reader
