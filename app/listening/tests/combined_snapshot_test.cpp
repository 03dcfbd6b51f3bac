/*
 * Pins down which source's snapshot the combined source shows and when it listens to its sources.
 * The first test reads it without a listener over fixed pairs of snapshots; the second changes two
 * fake sources and counts their listeners, which must drop to 0 with the last subscription. The
 * combined source is given plain pointers, so the fakes are declared before it and outlive it.
 */
#include "listening/combined_listening_snapshot_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "listening/tests/fake_snapshot_source.h"

namespace qv::listening {
namespace {

using FakeSource = testing::FakeSnapshotSource;

ListeningSnapshot hls(PlaybackPhase phase, double behind = 0) {
  return testing::snapshotOf(ListeningMode::hls, phase, behind);
}

ListeningSnapshot realtime(PlaybackPhase phase) {
  return testing::snapshotOf(ListeningMode::realtime, phase);
}

TEST(CombinedSnapshot, TheFirstSourceBehindLiveWins) {
  struct Case {
    const char* name;
    ListeningSnapshot service;
    ListeningSnapshot timeshift;
    ListeningSnapshot expected;
  };
  const ListeningSnapshot stopped = ListeningSnapshot::stopped();
  // Paused and rewound count as behind live even with the helpers' default of 0 seconds, and so
  // does a live source 3.5 s behind. Of two that count, the earlier in the list wins; with none,
  // the first one's snapshot is shown even when it is stopped.
  const Case cases[] = {
      {"service live 2.5 s behind, timeshift off", hls(PlaybackPhase::live, 2.5), stopped,
       hls(PlaybackPhase::live, 2.5)},
      {"service stopped, timeshift paused", stopped, realtime(PlaybackPhase::paused),
       realtime(PlaybackPhase::paused)},
      {"both behind: list order", hls(PlaybackPhase::rewound), realtime(PlaybackPhase::paused),
       hls(PlaybackPhase::rewound)},
      {"3.5 s behind counts", realtime(PlaybackPhase::live), hls(PlaybackPhase::live, 3.5),
       hls(PlaybackPhase::live, 3.5)},
      {"a stopped source never counts, even paused",
       [] {
         ListeningSnapshot s = ListeningSnapshot::stopped();
         s.phase = PlaybackPhase::paused;
         return s;
       }(),
       realtime(PlaybackPhase::live),
       [] {
         ListeningSnapshot s = ListeningSnapshot::stopped();
         s.phase = PlaybackPhase::paused;
         return s;
       }()},
      {"nobody behind: the first source's", stopped, realtime(PlaybackPhase::live), stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource service, timeshift;
    service.current = c.service;
    timeshift.current = c.timeshift;
    CombinedListeningSnapshotSource combined({&service, &timeshift});
    EXPECT_EQ(combined.snapshot(), c.expected);
  }
  // Without sources there is no first one to fall back on, so the answer is stopped().
  EXPECT_EQ(CombinedListeningSnapshotSource({}).snapshot(), ListeningSnapshot::stopped());
}

TEST(CombinedSnapshot, FollowsItsSourcesOnlyWhileFollowed) {
  FakeSource service, timeshift;
  CombinedListeningSnapshotSource combined({&service, &timeshift});
  // Only the field is set and no change is announced, so the read below has to ask the source
  // itself.
  service.current = hls(PlaybackPhase::live);
  EXPECT_EQ(combined.snapshot().mode, ListeningMode::hls) << "read without any listener";
  EXPECT_EQ(service.changes.listenerCount(), 0u);

  std::vector<ListeningSnapshot> seen;
  auto first = combined.subscribeChanges([&](const ListeningSnapshot& s) { seen.push_back(s); });
  auto second = combined.subscribeChanges([](const ListeningSnapshot&) {});
  // The second listener shares the subscription that the first one caused.
  EXPECT_EQ(service.changes.listenerCount(), 1u);
  EXPECT_EQ(timeshift.changes.listenerCount(), 1u);

  // Whichever source changes, the snapshot is computed afresh from all.
  timeshift.set(realtime(PlaybackPhase::paused));
  // Both sources are behind live now, so the list order decides and the rewound service replaces
  // the paused timeshift.
  service.set(hls(PlaybackPhase::rewound));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], realtime(PlaybackPhase::paused));
  EXPECT_EQ(seen[1], hls(PlaybackPhase::rewound));

  first.cancel();
  EXPECT_EQ(service.changes.listenerCount(), 1u) << "one listener is left";
  second.cancel();
  EXPECT_EQ(service.changes.listenerCount(), 0u);
  EXPECT_EQ(timeshift.changes.listenerCount(), 0u);

  auto again = combined.subscribeChanges([&](const ListeningSnapshot& s) { seen.push_back(s); });
  service.set(hls(PlaybackPhase::paused));
  EXPECT_EQ(seen.size(), 3u) << "a later first listener follows again";
}

}  // namespace
}  // namespace qv::listening
