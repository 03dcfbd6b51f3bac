/*
 * Drives the selector through its phases on virtual time and compares the actions it returns at
 * each step. Deadlines are probed one millisecond before and exactly at the limit, so a changed
 * comparison shows up. The last test covers the negative cache and the ISO time conversion it
 * relies on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/virtual_clock.h"
#include "lean/signalling/negative_cache.h"
#include "lean/signalling/transport_selector.h"

namespace qv::lean {
namespace {

using namespace std::chrono_literals;

// The member order matters: the cache and the selector refer to the clock, and the selector refers
// to the cache, so each must be built after what it uses. The selector gets 10000 ms to establish
// and 3000 ms more for the first audio.
struct Fixture {
  base::VirtualClock clock;
  NegativeCache cache{SystemClock(clock)};
  TransportSelector selector{TransportLeanFlag::force, cache, "call:room:peer", "wifi", 10000, 3000,
                             SystemClock(clock)};
  const TransportOffer lean = TransportOffer::forFlag();
};

TEST(TransportSelector, StartsOnceAndFailsWithoutALeanOffer) {
  Fixture f;
  EXPECT_EQ(f.selector.begin(f.lean, f.lean), SelectorActions{StartLean{}});
  // A second begin finds the phase no longer idle and must not start another attempt.
  EXPECT_EQ(f.selector.begin(f.lean, f.lean), SelectorActions{NoAction{}});
  EXPECT_EQ(f.selector.phase(), SelectorPhase::tryingLean);

  const TransportOffer dcOnly{{"dc1"}, std::nullopt};
  const TransportOffer noSignalling{{"lean1"}, std::nullopt};
  // One offer lacks the lean1 token, the other has it but no signalling part; either gap alone is
  // enough to fail.
  for (const TransportOffer& remote : {dcOnly, noSignalling}) {
    Fixture h;
    const SelectorActions giveUp{
        GiveUp{"transport.lean=force but the peer does not offer lean1", std::nullopt}};
    EXPECT_EQ(h.selector.begin(h.lean, remote), giveUp);
    EXPECT_EQ(h.selector.phase(), SelectorPhase::failed);
  }
  EXPECT_EQ(selectorPhaseText(SelectorPhase::tryingLean), "SelectorPhase.tryingLean");
}

TEST(TransportSelector, DeadlinesBeforeAndAfterEstablishment) {
  {
    SCOPED_TRACE("established at 5 s, no audio by 8 s");
    Fixture f;
    f.selector.begin(f.lean, f.lean);
    f.clock.advance(5s);
    // Establishing at 5 s replaces the 10 s deadline with 5 s + 3 s = 8 s.
    f.selector.onLeanEstablished();
    f.selector.extendLeanDeadline(60000);  // no effect once established
    f.clock.advance(2999ms);
    EXPECT_EQ(f.selector.tick(), SelectorActions{NoAction{}});
    f.clock.advance(1ms);
    EXPECT_EQ(f.selector.tick(),
              (SelectorActions{TearDownLean{LeanFailure::noAudio},
                               GiveUp{"lean failed (noAudio) and transport.lean=force does not "
                                      "fall back",
                                      LeanFailure::noAudio}}));
    // The failure cleared the deadline and left tryingLean, so the teardown is reported once.
    EXPECT_EQ(f.selector.tick(), SelectorActions{NoAction{}});
  }
  {
    SCOPED_TRACE("never established, deadline extended");
    Fixture f;
    f.selector.begin(f.lean, f.lean);
    // Before establishment the extension counts: 10000 + 5000 = 15000 ms, reached by the two
    // advances below.
    f.selector.extendLeanDeadline(5000);
    f.clock.advance(14999ms);
    EXPECT_EQ(f.selector.tick(), SelectorActions{NoAction{}});
    f.clock.advance(1ms);
    EXPECT_EQ(std::get<TearDownLean>(f.selector.tick()[0]).failure, LeanFailure::deadline);
  }
}

TEST(TransportSelector, FirstAudioCommitsAndClearsTheCacheEntryOnlyAfterEstablishment) {
  base::VirtualClock clock;
  const std::string key = NegativeCache::key("call:room:peer", "wifi");
  // The entry lives for another 60 s and the clock never moves, so its disappearance below can
  // only come from the selector.
  NegativeCache cache = NegativeCache::fromJson(
      nlohmann::json{{key, isoUtc(clock.nowMs() + 60000)}}, SystemClock(clock));
  TransportSelector s(TransportLeanFlag::force, cache, "call:room:peer", "wifi", 10000, 3000,
                      SystemClock(clock));
  s.begin(TransportOffer::forFlag(), TransportOffer::forFlag());
  s.onFirstAudio();  // before establishment: nothing
  EXPECT_EQ(s.phase(), SelectorPhase::tryingLean);
  EXPECT_TRUE(cache.contains("call:room:peer", "wifi"));
  s.onLeanEstablished();
  s.onFirstAudio();
  EXPECT_EQ(s.phase(), SelectorPhase::leanActive);
  EXPECT_FALSE(s.deadline());
  EXPECT_FALSE(cache.contains("call:room:peer", "wifi"));
  // Once audio has committed the link, a reported failure no longer leads to any action here.
  EXPECT_EQ(s.onLeanFailed(LeanFailure::iceFailed), SelectorActions{NoAction{}});
}

TEST(NegativeCache, LoadsOnlyLiveTextEntriesAndWritesIsoUtc) {
  base::VirtualClock clock;  // 2023-11-14T22:13:20Z
  // The old entry ended 1 ms before the clock's start. The wired entry's 01:00 at offset +01:00 is
  // midnight UTC, so it is written back as 00:00 with Z.
  const nlohmann::json stored = {{"p|wifi", "2023-11-15T00:00:00.000Z"},
                                 {"old|wifi", "2023-11-14T22:13:19.999Z"},
                                 {"a|b|wired", "2023-11-15T01:00:00+01:00"},
                                 {"number|wifi", 1700000100000},
                                 {"junk|wifi", "tomorrow"}};
  NegativeCache cache = NegativeCache::fromJson(stored, SystemClock(clock));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.contains("p", "wifi"));
  EXPECT_TRUE(cache.contains("a|b", "wired"));  // a "|" in the peer id is not escaped
  EXPECT_EQ(cache.toJson(), (nlohmann::json{{"p|wifi", "2023-11-15T00:00:00.000Z"},
                                            {"a|b|wired", "2023-11-15T00:00:00.000Z"}}));
  // Two hours take the clock to 00:13:20, past both midnight expiries, and toJson purges before it
  // writes.
  clock.advance(std::chrono::hours(2));
  EXPECT_TRUE(cache.toJson().empty());
  EXPECT_EQ(isoUtc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(parseIso("2023-11-14T22:13:20.5Z"), 1700000000500);
}

}  // namespace
}  // namespace qv::lean
