/*
 * Checks a chat gate that follows a listening snapshot and turns it into one flag, behind live or
 * not. A fake source publishes snapshots, the gate derives the flag, shows or hides its notice and
 * asks a builder for the composer again when the flag flips. The builder here hands back the same
 * line edit, so a draft outlives the rebuilds. One test walks the rule for the flag, the other
 * counts builds and switches the source.
 */
#include "listening/ui/live_chat_gate.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <cmath>

#include "listening/tests/fake_snapshot_source.h"

namespace qv::listening {
namespace {

using Source = testing::FakeSnapshotSource;

ListeningSnapshot hls(PlaybackPhase phase, double behind = 0) {
  return testing::snapshotOf(ListeningMode::hls, phase, behind);
}

// A composer that keeps its text across rebuilds.
LiveChatGate::Builder composerBuilder() {
  // The previous composer is null on the first build only, when the edit is created under the
  // given parent. Later builds return the same object and change just its enabled state. The cast
  // holds because this builder makes nothing but QLineEdits.
  return [](QWidget* previous, QWidget* parent, bool enabled) -> QWidget* {
    auto* edit = previous != nullptr ? static_cast<QLineEdit*>(previous) : new QLineEdit(parent);
    edit->setObjectName("composer");
    edit->setEnabled(enabled);
    return edit;
  };
}

QLabel* notice(LiveChatGate& gate) {
  return gate.findChild<QLabel*>(LiveChatGate::kNoticeName);
}

TEST(LiveChatGate, BehindLiveDisablesTheComposerUnderANotice) {
  struct Case {
    const char* name;
    ListeningSnapshot snapshot;
    bool behind;
  };
  // Phase and delay both say behind, so only the stopped mode can keep the composer enabled.
  ListeningSnapshot stoppedAfterRewind = hls(PlaybackPhase::rewound, 40);
  stoppedAfterRewind.mode = ListeningMode::stopped;
  // The delays 2.5 and 3.5 bracket the limit. Paused and rewound count as behind even at 0 s, and
  // a NaN delay does not.
  const Case cases[] = {
      {"2.5 s behind", hls(PlaybackPhase::live, 2.5), false},
      {"3.5 s behind", hls(PlaybackPhase::live, 3.5), true},
      {"paused at 0 s", hls(PlaybackPhase::paused, 0), true},
      {"rewound", hls(PlaybackPhase::rewound, 0), true},
      {"not a number", hls(PlaybackPhase::live, std::nan("")), false},
      {"stopped, whatever the telemetry", stoppedAfterRewind, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source source;
    LiveChatGate gate(source, composerBuilder());
    gate.show();
    source.set(c.snapshot);
    ASSERT_NE(notice(gate), nullptr);
    EXPECT_EQ(notice(gate)->isVisible(), c.behind);
    EXPECT_EQ(notice(gate)->text().toStdString(),
              "Paused behind live \u2014 live chat unavailable until you catch up.");
    ASSERT_NE(gate.composer(), nullptr);
    EXPECT_EQ(gate.composer()->isEnabled(), !c.behind);
    if (c.behind) {
      EXPECT_LE(notice(gate)->geometry().bottom() + 6, gate.composer()->geometry().top() + 1)
          << "a 6 px gap above the composer";
    }
  }
}

TEST(LiveChatGate, RebuildsOnlyWhenTheFlagChanges) {
  Source source;
  // Set before the gate exists, so the first build already sees a listener at the live edge and
  // counts as build 1.
  source.current = hls(PlaybackPhase::live, 0);
  LiveChatGate gate(source, composerBuilder());
  auto* edit = static_cast<QLineEdit*>(gate.composer());
  edit->setText("draft");
  EXPECT_EQ(gate.builds(), 1);

  source.set(hls(PlaybackPhase::live, 1));
  source.set(hls(PlaybackPhase::live, 2.9));
  EXPECT_EQ(gate.builds(), 1);
  // 5 s behind flips the flag and makes build 2. The rewound snapshot after it leaves the flag as
  // it was, so there is no build for it.
  source.set(hls(PlaybackPhase::live, 5));
  source.set(hls(PlaybackPhase::rewound, 6));
  EXPECT_EQ(gate.builds(), 2);
  source.set(hls(PlaybackPhase::live, 0));
  EXPECT_EQ(gate.builds(), 3);
  EXPECT_EQ(gate.composer(), edit) << "the builder kept its composer";
  EXPECT_EQ(edit->text(), "draft");

  // Another source: the flag comes from its snapshot, the old one is left.
  Source other;
  // Assigned directly and not through set(), so the gate can learn of the pause only by reading
  // the snapshot when the source is switched.
  other.current = hls(PlaybackPhase::paused, 0);
  gate.setSource(other);
  EXPECT_TRUE(gate.behind());
  EXPECT_EQ(source.changes.listenerCount(), 0u);
  EXPECT_EQ(other.changes.listenerCount(), 1u);
}

}  // namespace
}  // namespace qv::listening
