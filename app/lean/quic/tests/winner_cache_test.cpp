// Winner entries in memory (cap, eviction) and through the stored text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/virtual_clock.h"
#include "lean/quic/winner_cache.h"

namespace qv::lean {
namespace {

using std::chrono::milliseconds;

// Fills the cache to exactly kMaxEntries and then adds one more key, so the first half shows that
// updating a known key costs no entry and the second that a new key costs one.
TEST(WinnerCache, AtTheCapEvictsTheEntryThatExpiresFirst) {
  base::VirtualClock clock;
  WinnerCache cache(clock);
  for (int i = 0; i < 64; ++i) {
    cache.recordWin("k" + std::to_string(i), Carrier::quic);
    // One millisecond between writes gives each key its own expiry, so k0 is the single earliest
    // one and the eviction below has no tie to break.
    clock.advance(milliseconds(1));
  }
  // An existing key evicts nothing.
  cache.recordQuicFailure("k10");
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_TRUE(cache.contains("k0"));
  EXPECT_EQ(cache.verdict("k10"), Verdict::webSocketOnly);

  // Only 64 ms of the 600000 have passed, so pruning frees nothing here and put has to evict the
  // entry with the smallest expiry.
  cache.recordWin("k64", Carrier::webSocket);
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_FALSE(cache.contains("k0"));  // the earliest expiry
  EXPECT_TRUE(cache.contains("k1"));
  EXPECT_EQ(cache.verdict("k64"), Verdict::webSocketOnly);
}

TEST(WinnerCache, AtTheCapExpiredEntriesGoFirstAndTiesEvictTheOldest) {
  base::VirtualClock clock;
  WinnerCache cache(clock);
  // All 63 entries get the same expiry, because the virtual clock stands still during the loop;
  // "later" then fills the 64th place with an expiry 1 ms behind them.
  for (int i = 0; i < 63; ++i) cache.recordWin("same" + std::to_string(i), Carrier::quic);
  clock.advance(milliseconds(1));
  cache.recordWin("later", Carrier::quic);
  clock.advance(milliseconds(1));
  // The cache is full and nothing has expired, so one of the 63 equal entries must go, and the
  // first stored is chosen.
  cache.recordWin("next", Carrier::quic);
  EXPECT_FALSE(cache.contains("same0"));
  EXPECT_TRUE(cache.contains("same1"));

  // All but "next" have expired: they go, and nothing unexpired is evicted.
  clock.advance(milliseconds(WinnerCache::kLifetimeMs - 1));
  // With t0 as the start, the clock now reads t0 + 600001. The "same" entries ended at t0 + 600000
  // and "later" ends at this very millisecond, which counts as expired, while "next" lives until
  // t0 + 600002. Pruning leaves one entry and "fresh" makes two.
  cache.recordWin("fresh", Carrier::quic);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.contains("next"));
}

TEST(PersistentWinnerCache, WritesPrunedEntriesAndReloadsTheirExactExpiry) {
  base::VirtualClock clock;
  std::vector<std::pair<std::string, std::string>> writes;
  PersistentWinnerCache cache(
      clock, [&](const std::string& k, const std::string& t) { writes.emplace_back(k, t); });
  const int64_t t0 = clock.nowMs();
  cache.recordWin("v2:wifi", Carrier::quic);
  clock.advance(milliseconds(1000));
  cache.recordQuicFailure("v2:cellular");
  // Each record call writes the complete text at once, so two calls give two writes and the second
  // holds both keys.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].first, "transport.quic.winners");
  EXPECT_EQ(
      nlohmann::json::parse(writes[1].second),
      nlohmann::json::parse("{\"v2:wifi\":[\"quic\"," + std::to_string(t0 + 600000) +
                            "],\"v2:cellular\":[\"ws\"," + std::to_string(t0 + 601000) + "]}"));
  // The clock moves to t0 + 600500, between the expiry of v2:wifi at t0 + 600000 and that of
  // v2:cellular at t0 + 601000.
  clock.advance(milliseconds(599'500));
  cache.recordWin("v2:wired", Carrier::webSocket);
  const auto last = nlohmann::json::parse(writes.back().second);
  EXPECT_FALSE(last.contains("v2:wifi"));  // expired before the write
  EXPECT_TRUE(last.contains("v2:cellular"));

  // A stored entry one minute ahead lives one minute, not 600 s.
  base::VirtualClock later(clock.nowMs());
  // A null writer is allowed: entries are still loaded and tracked, and save skips the write.
  PersistentWinnerCache reloaded(later, nullptr);
  reloaded.load("{\"v2:wifi\":[\"quic\"," + std::to_string(later.nowMs() + 60000) + "]}");
  EXPECT_EQ(reloaded.verdict("v2:wifi"), Verdict::quicWorks);
  // One millisecond remains here; the next step lands exactly on the expiry, which already reads
  // as unknown.
  later.advance(milliseconds(59'999));
  EXPECT_EQ(reloaded.verdict("v2:wifi"), Verdict::quicWorks);
  later.advance(milliseconds(1));
  EXPECT_EQ(reloaded.verdict("v2:wifi"), Verdict::unknown);
}

TEST(PersistentWinnerCache, LoadsWhatPrecedesDamageAndSkipsWhatIsMerelyOdd) {
  base::VirtualClock clock;
  const std::string future = std::to_string(clock.nowMs() + 60000);
  const struct {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, Verdict>> expect;
  } cases[] = {
      {"not json", "{nope", {}},
      {"not an object", "[[\"quic\"," + future + "]]", {}},
      {"odd members are skipped",
       "{\"a\":[\"quic\"],\"b\":\"x\",\"c\":[1," + future + "],\"d\":[\"quic\"," + future + "]}",
       {{"a", Verdict::unknown},
        {"b", Verdict::unknown},
        {"c", Verdict::webSocketOnly},
        {"d", Verdict::quicWorks}}},
      {"expired ones are skipped",
       "{\"a\":[\"quic\",1],\"b\":[\"quic\"," + future + "]}",
       {{"a", Verdict::unknown}, {"b", Verdict::quicWorks}}},
      {"a wrong expiry stops the loading",
       "{\"z\":[\"quic\"," + future + "],\"a\":[\"quic\",\"soon\"],\"b\":[\"quic\"," + future +
           "]}",
       {{"z", Verdict::quicWorks}, {"a", Verdict::unknown}, {"b", Verdict::unknown}}},
      {"an expiry beyond time stops it",
       "{\"a\":[\"quic\",18446744073709551615]}",
       {{"a", Verdict::unknown}}},
  };
  // Each case gets a fresh cache, so no entry leaks into the next one. In the wrong-expiry case
  // "z" stands before "a" on purpose: a parser that sorted members by name would reach the damage
  // first and lose "z". Cases with an empty expect list only check that load returns normally.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PersistentWinnerCache cache(clock, nullptr);
    cache.load(c.text);
    for (const auto& [key, verdict] : c.expect) EXPECT_EQ(cache.verdict(key), verdict) << key;
  }
  PersistentWinnerCache empty(clock, nullptr);
  empty.load(std::nullopt);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(PersistentWinnerCache, ReloadedEntriesStayPersistedOnTheNextWrite) {
  base::VirtualClock clock;
  std::string written;
  PersistentWinnerCache cache(clock,
                              [&](const std::string&, const std::string& t) { written = t; });
  // The loaded entry has to reach both the lookup entries and the map that is written out. If it
  // reached the lookup alone, the write caused by v2:wired would replace the stored text and drop
  // v2:wifi.
  cache.load("{\"v2:wifi\":[\"ws\"," + std::to_string(clock.nowMs() + 5000) + "]}");
  cache.recordWin("v2:wired", Carrier::quic);
  EXPECT_TRUE(nlohmann::json::parse(written).contains("v2:wifi"));
}

}  // namespace
}  // namespace qv::lean
