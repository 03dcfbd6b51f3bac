/*
 * Tests the plain functions behind the settings screens with tables of inputs and expected
 * results; no window is needed. The first group covers the order of participants and the texts for
 * network, volume and saved takes. The second covers which phone view follows a change of session
 * and what remains of the state after leaving a room. The helpers build states with a few fields
 * set and leave the rest at their defaults, so a case shows just what matters to it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "settings/participants_model.h"
#include "settings/session_view_policy.h"

namespace qv::settings {
namespace {

using room_media::SessionPhase;

ParticipantState person(std::string id, std::string name, bool host = false) {
  ParticipantState p;
  p.participantId = std::move(id);
  p.displayName = std::move(name);
  p.isHost = host;
  return p;
}

// Compares by the name a user would see, so a person without a name appears under the id.
std::vector<std::string> shownNames(const std::vector<ParticipantState>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(shownName(p));
  return out;
}

TEST(SortParticipants, HostsAnchorAdminsThenNames) {
  struct Case {
    const char* name;
    std::vector<ParticipantState> input;
    std::vector<std::string> expected;
  };
  // The order is hosts, then the exact name "StageAnchor", then administrator-like names, then the
  // others, by lower-case name within a group. When those are equal the exact text decides: "B" is
  // 0x42 and "b" is 0x62, so "Bob" comes first. The non-Latin pair shows why lower case matters:
  // as raw bytes d0 91 sorts before d0 b0, but its lower-case letter is d0 b1 and sorts after it.
  const std::vector<Case> cases = {
      {"no hosts",
       {person("1", "Zoe"), person("2", "admin-bob"), person("3", "StageAnchor"),
        person("4", "Amy")},
       {"StageAnchor", "admin-bob", "Amy", "Zoe"}},
      {"a host before the publisher",
       {person("3", "StageAnchor"), person("1", "Zoe", true), person("4", "Amy")},
       {"Zoe", "StageAnchor", "Amy"}},
      {"a name ending in the publisher's is administrator-like",
       {person("1", "Amy"), person("2", "myStageAnchor"), person("3", "StageAnchor"),
        person("4", "ADMINistrator")},
       {"StageAnchor", "ADMINistrator", "myStageAnchor", "Amy"}},
      {"equal lower case: the exact names decide",
       {person("1", "bob"), person("2", "Bob")},
       {"Bob", "bob"}},
      {"an empty name sorts under its id",
       {person("zed", "Yan"), person("abc", "")},
       {"abc", "Yan"}},
      {"non-Latin names compare by their lower case",
       {person("1", "\xd0\x91\xd0\xbe\xd1\x80"), person("2", "\xd0\xb0\xd0\xbd\xd1\x8f")},
       {"\xd0\xb0\xd0\xbd\xd1\x8f", "\xd0\x91\xd0\xbe\xd1\x80"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownNames(sortParticipants(c.input)), c.expected) << c.name;
  }
}

TEST(SortParticipants, EqualEntriesKeepTheirOrderAndTheInputStays) {
  const std::vector<ParticipantState> input = {person("a", "Sam"), person("b", "Amy"),
                                               person("c", "Sam"), person("d", "Sam")};
  const std::vector<ParticipantState> sorted = sortParticipants(input);
  std::vector<std::string> ids;
  for (const auto& p : sorted) ids.push_back(p.participantId);
  // The three people named "Sam" tie completely, so they must keep their input order a, c, d; the
  // ids do not break the tie.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "d"}));
  EXPECT_EQ(input.front().participantId, "a");
}

TEST(ParticipantTexts, NetworkSummaryAndVolume) {
  ParticipantState p = person("p1", "Amy");
  // Without a health or round-trip value both texts say "measuring". Once known, the summary joins
  // them with "; " and the label with a middle dot.
  EXPECT_EQ(networkSummary(p), "Network quality: measuring");
  EXPECT_EQ(networkLabel(p), "Network quality: measuring");
  p.rttMs = 48;
  p.health = NetworkHealth::good;
  EXPECT_EQ(networkSummary(p), "Network quality: good; RTT 48 ms");
  EXPECT_EQ(networkLabel(p), "Network quality: good \u00b7 RTT 48 ms");

  p.playbackGain = 0.75;
  // A null second argument means no volume set by hand, so the reported gain is used. Either
  // source is limited to 0 to 1: 2.5 gives 100% and -1 gives 0%.
  EXPECT_EQ(volumePercent(shownVolume(p, nullptr)), "75%");
  const double loud = 2.5;
  EXPECT_EQ(volumePercent(shownVolume(p, &loud)), "100%");
  const double quiet = 0.05;
  EXPECT_EQ(volumePercent(shownVolume(p, &quiet)), "5%");
  p.playbackGain = -1;
  EXPECT_EQ(volumePercent(shownVolume(p, nullptr)), "0%");
}

TEST(ArchiveTakeTexts, TitleDurationAndStart) {
  EXPECT_EQ(takeTitle("  "), "Recording");
  EXPECT_EQ(takeTitle(""), "Recording");
  EXPECT_EQ(takeTitle("Amy"), "Amy");
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Seconds are cut, not rounded: 59900 ms is 59.9 s and shows 0:59. Minutes run past 60 with no
  // hours part, so 4503 s is 75:03.
  for (const Case& c : std::vector<Case>{
           {59900, "0:59"}, {600000, "10:00"}, {(75 * 60 + 3) * 1000, "75:03"}, {0, "0:00"}}) {
    EXPECT_EQ(takeDuration(c.ms), c.text) << c.ms;
  }
  // The start text uses local time, so the zone is fixed to get one exact answer. This changes the
  // whole process and stays in force for tests that run later in it.
  setenv("TZ", "UTC", 1);
  tzset();
  // The last three digits of the input, 250, are the milliseconds at the end of the text.
  EXPECT_EQ(takeStartText(1772719629250), "2026-03-05 14:07:09.250");
}

ShellViewState stateOf(SessionPhase phase, bool hlsOnly, MobileView view) {
  ShellViewState s;
  s.session.phase = phase;
  s.hlsOnly = hlsOnly;
  s.activeView = view;
  return s;
}

TEST(SessionViewPolicy, ViewAfterAChange) {
  struct Case {
    const char* name;
    ShellViewState previous;
    ShellViewState next;
    MobileView expected;
  };
  // "Keeps" means the view carried by the next state, not the previous one: in the HLS-only case
  // they are config and chat, and chat is expected. Ending HLS-only listening gives config
  // although the phase is idle on both sides, so the function has to look at hlsOnly as well as
  // the phase.
  const std::vector<Case> cases = {
      {"idle to connected voice", stateOf(SessionPhase::idle, false, MobileView::config),
       stateOf(SessionPhase::connected, false, MobileView::chat), MobileView::script},
      {"idle to connected HLS-only keeps the view",
       stateOf(SessionPhase::idle, false, MobileView::config),
       stateOf(SessionPhase::connected, true, MobileView::chat), MobileView::chat},
      {"reconnecting to connected keeps",
       stateOf(SessionPhase::reconnecting, false, MobileView::chat),
       stateOf(SessionPhase::connected, false, MobileView::chat), MobileView::chat},
      {"HLS-only to idle gives config", stateOf(SessionPhase::idle, true, MobileView::chat),
       stateOf(SessionPhase::idle, false, MobileView::chat), MobileView::config},
      {"idle to joining keeps", stateOf(SessionPhase::idle, false, MobileView::chat),
       stateOf(SessionPhase::joining, false, MobileView::chat), MobileView::chat},
      {"connected to stopping gives config",
       stateOf(SessionPhase::connected, false, MobileView::script),
       stateOf(SessionPhase::stopping, false, MobileView::script), MobileView::config},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(phoneViewAfterChange(c.previous, c.next), c.expected) << c.name;
  }
}

TEST(SessionViewPolicy, ResetAfterLeave) {
  // Starts connected and HLS-only with the fields below filled in, so that a field the reset
  // forgets shows up as a leftover value.
  ShellViewState s = stateOf(SessionPhase::connected, true, MobileView::chat);
  s.session.roomIsPrivate = true;
  s.session.participantCount = 3;
  s.session.mixBlockedNames = {"x"};
  // This value has to survive the reset, along with the launch room, initial name, livestream
  // title and visualizer setting.
  s.stageVisible = false;
  s.launchRoom = "launch";
  s.initialName = "Amy";
  s.banner = "Reconnecting";
  s.livestreamTitle = "Show";
  s.roomDisplayName = "Room";
  s.friendCallName = "Bob";
  s.roomIsPrivate = true;
  s.statusText = "Connected";
  s.joining = s.listenOnly = s.hlsWaiting = true;
  s.serverVisualizerEnabled = true;
  s.participants = {person("p", "P")};
  s.logLines = {"line"};

  const ShellViewState r = resetAfterLeave(s);
  EXPECT_EQ(r.session.phase, SessionPhase::idle);
  EXPECT_EQ(r.session.participantCount, 0);
  EXPECT_FALSE(r.session.roomIsPrivate);
  EXPECT_TRUE(r.session.mixBlockedNames.empty());
  EXPECT_EQ(r.activeView, MobileView::config);
  EXPECT_FALSE(r.stageVisible);
  EXPECT_EQ(r.launchRoom, "launch");
  EXPECT_EQ(r.initialName, "Amy");
  EXPECT_EQ(r.livestreamTitle, "Show");
  EXPECT_TRUE(r.serverVisualizerEnabled);
  // These are tested for presence, so a text left behind would fail even if it were empty.
  EXPECT_FALSE(r.banner || r.roomDisplayName || r.friendCallName);
  EXPECT_FALSE(r.roomIsPrivate || r.joining || r.listenOnly || r.hlsOnly || r.hlsWaiting);
  EXPECT_EQ(r.statusText, "Not connected");
  EXPECT_TRUE(r.participants.empty());
  EXPECT_TRUE(r.logLines.empty());
}

}  // namespace
}  // namespace qv::settings
