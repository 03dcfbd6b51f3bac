/*
 * Checks the rules that derive screen state, identities, speakers and log lines from session
 * snapshots. snap builds a snapshot, withSession makes it the current session of a state, and each
 * test hands such a previous value and a next one to a rule and compares the result. Variants are
 * made with copyWith, so a case names only the fields that matter to it. The log lines are checked
 * from a table, because they depend on pairs of snapshots.
 */
#include <gtest/gtest.h>

#include "shell/session_composition.h"

namespace qv::shell {
namespace {

using room_media::AppFailure;
using room_media::SessionIdentity;
using room_media::SessionPhase;
using room_media::SessionRole;
using room_media::SessionSnapshot;

// Without a role the identity stays unset, which stands for a snapshot that does not say who
// joined. With one, the room is lobby and the name Ana, the words the publish log line must
// repeat.
SessionSnapshot snap(SessionPhase phase, std::optional<SessionRole> role = {},
                     std::int64_t count = 0) {
  SessionSnapshot s;
  s.phase = phase;
  if (role) s.identity = SessionIdentity{"lobby", "Ana", *role};
  s.participantCount = count;
  return s;
}

// The session is assigned directly instead of going through shellStateForSession, so the previous
// state is not shaped by the rule under test.
ShellState withSession(SessionSnapshot s) {
  ShellState state = ShellState::initial("lobby", "Ana", false);
  state.session = std::move(s);
  return state;
}

TEST(SessionComposition, StatusTextByPhase) {
  const auto listener = snap(SessionPhase::connected, SessionRole::listener, 12);
  const auto publisher = snap(SessionPhase::connected, SessionRole::publisher, 12);
  // joining is set by hand so that the check below can see a connected snapshot clear it.
  const ShellState joining = withSession(snap(SessionPhase::joining)).copyWith({.joining = true});

  ShellState s = shellStateForSession(joining, listener);
  EXPECT_EQ(s.statusText, "Listening \u2022 12 listening");
  EXPECT_TRUE(s.listenOnly);
  EXPECT_FALSE(s.joining);
  // The count makes a round trip: 12 goes in as participantCount, is written into the text, and is
  // parsed back. A change of wording on one side alone fails here.
  EXPECT_EQ(s.listenerCount(), 12);
  EXPECT_EQ(shellStateForSession(joining, publisher).statusText, "Live \u2022 12 listening");
  EXPECT_FALSE(shellStateForSession(joining, publisher).listenOnly);
  // A presence status wins over the text made from the snapshot, hence 3 and not 12.
  EXPECT_EQ(shellStateForSession(joining, publisher, "Live \u2022 3 listening").statusText,
            "Live \u2022 3 listening");
  // With no identity there is no role that speaks, and the session counts as listening only.
  EXPECT_TRUE(shellStateForSession(joining, snap(SessionPhase::connected)).listenOnly);

  // Idle straight after start keeps the text; after a session it resets.
  const ShellState fresh = withSession(snap(SessionPhase::idle)).copyWith({.statusText = "kept"});
  EXPECT_EQ(shellStateForSession(fresh, snap(SessionPhase::idle)).statusText, "kept");
  // listenOnly is forced on in the previous state, so the false below comes from a reset and not
  // from the default.
  const ShellState ended = shellStateForSession(
      withSession(publisher).copyWith({.listenOnly = true}), snap(SessionPhase::idle));
  EXPECT_EQ(ended.statusText, "Not connected");
  EXPECT_FALSE(ended.listenOnly);

  SessionSnapshot failed = snap(SessionPhase::error, SessionRole::listener);
  EXPECT_EQ(shellStateForSession(joining, failed).statusText, "Failed to connect.");
  // The failure's own message replaces the general text used while failure was unset.
  failed.failure = AppFailure{"join_failed", "No route.", false};
  EXPECT_EQ(shellStateForSession(joining, failed).statusText, "No route.");
  EXPECT_EQ(shellStateForSession(joining, snap(SessionPhase::reconnecting)).statusText, "");
}

TEST(SessionComposition, PhoneViewFollowsLiveness) {
  const ShellState idle = withSession(snap(SessionPhase::idle));
  const ShellState live = withSession(snap(SessionPhase::connected, SessionRole::publisher));
  EXPECT_EQ(shellStateWithPhoneView(idle, live).activeView, MobileView::script);
  // The next state asks for chat, but the end of the session takes precedence and returns the
  // phone to config.
  EXPECT_EQ(
      shellStateWithPhoneView(live, idle.copyWith({.activeView = MobileView::chat})).activeView,
      MobileView::config);
  const ShellState chosen = live.copyWith({.activeView = MobileView::chat});
  // Both states are live, so no change of liveness overrides the chosen view.
  EXPECT_EQ(shellStateWithPhoneView(live, chosen).activeView, MobileView::chat);
  // hlsOnly makes inSession true, yet HLS alone must not move the phone to script.
  const ShellState hls = idle.copyWith({.hlsOnly = true});
  EXPECT_EQ(shellStateWithPhoneView(idle, hls).activeView, MobileView::config);
}

TEST(SessionComposition, HangUpKeepsOldSessionUntilNextSnapshot) {
  ShellState s = withSession(snap(SessionPhase::connected, SessionRole::publisher, 2));
  // These values differ from the defaults, so a field that was reset can be told from one that was
  // kept.
  s = s.copyWith({.activeView = MobileView::script,
                  .stageVisible = false,
                  .banner = "b",
                  .livestreamTitle = "Show",
                  .roomDisplayName = "Lobby",
                  .roomIsPrivate = true,
                  .statusText = "Live \u2022 2 listening",
                  .joining = true});
  const ShellState h = shellStateAfterHangUp(s);
  // The phase is still connected, so h counts as in session even though the view has gone back to
  // config. The room name and private flag stay with the old session.
  EXPECT_EQ(h.session, s.session);
  EXPECT_EQ(h.roomDisplayName, "Lobby");
  EXPECT_TRUE(h.roomIsPrivate);
  EXPECT_EQ(h.statusText, "");
  EXPECT_EQ(h.livestreamTitle, "Show");
  EXPECT_FALSE(h.stageVisible);
  EXPECT_FALSE(h.banner);
  EXPECT_FALSE(h.joining);
  EXPECT_EQ(h.activeView, MobileView::config);
  EXPECT_EQ(h.defaultRoomId, "lobby");
  // Leaving writes the idle text, whereas hanging up leaves it empty.
  EXPECT_EQ(shellStateAfterLeave(s).statusText, "Not connected");
}

TEST(SessionComposition, IdentitiesAndSpeakers) {
  EXPECT_EQ(sessionIdentityForJoin("r", {"Ana", true}).role, SessionRole::listener);
  EXPECT_EQ(sessionIdentityForJoin("r", {"Ana", false}),
            (SessionIdentity{"r", "Ana", SessionRole::publisher}));
  // The listener role becomes the listener flag, and the room id has no place in the presence
  // identity.
  EXPECT_EQ(heartbeatIdentityFor({"r", "Ana", SessionRole::listener}, "client_1"),
            (PresenceIdentity{"client_1", "Ana", true}));
  // The second "a" tests that a duplicate is dropped and the first position kept; "b" never has
  // receiving set and must not appear.
  std::vector<room_media::SessionParticipant> ps(4);
  ps[0].participantId = "a";
  ps[0].receiving = true;
  ps[1].participantId = "b";
  ps[2].participantId = "a";
  ps[2].receiving = true;
  ps[3].participantId = "c";
  ps[3].receiving = true;
  EXPECT_EQ(speakingParticipants(ps), (std::vector<std::string>{"a", "c"}));
}

TEST(SessionComposition, ConnectionLogLines) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    SessionSnapshot previous, next;
    V lines;
  };
  auto withStatus = [](SessionSnapshot s, std::string status) {
    s.status = std::move(status);
    return s;
  };
  const auto pub = SessionRole::publisher;
  const auto lis = SessionRole::listener;
  // The expected lines follow from the change between two snapshots, so a failure or status that
  // merely repeats gives none. Connected is logged when it follows joining but not when it follows
  // reconnecting. In the failed joins the next snapshot has no identity, so the wording must come
  // from the role in the previous one. The status rows show that not every new status is logged:
  // "Remotely" begins like "Remote peer joined" but must be left out.
  const Case cases[] = {
      {"publish",
       snap(SessionPhase::joining, pub),
       snap(SessionPhase::connected, pub),
       {"publishing as: lobby/Ana"}},
      {"listen",
       snap(SessionPhase::joining, lis),
       snap(SessionPhase::connected, lis),
       {"Listening live."}},
      {"reconnected",
       snap(SessionPhase::reconnecting, lis),
       snap(SessionPhase::connected, lis),
       {}},
      {"listen failed",
       snap(SessionPhase::joining, lis),
       snap(SessionPhase::error),
       {"Listen connect failed: Failed to connect."}},
      {"publish failed",
       snap(SessionPhase::joining, pub),
       snap(SessionPhase::error),
       {"publish failed: Failed to connect."}},
      {"still failed", snap(SessionPhase::error, pub), snap(SessionPhase::error, pub), {}},
      {"ended", snap(SessionPhase::stopping, pub), snap(SessionPhase::idle), {"call ended"}},
      {"idle again", snap(SessionPhase::idle), snap(SessionPhase::idle), {}},
      {"remote status",
       snap(SessionPhase::connected, pub),
       withStatus(snap(SessionPhase::connected, pub), "Remote peer joined"),
       {"Remote peer joined"}},
      {"repeated status",
       withStatus(snap(SessionPhase::connected, pub), "Remote peer joined"),
       withStatus(snap(SessionPhase::connected, pub), "Remote peer joined"),
       {}},
      {"other status",
       snap(SessionPhase::connected, pub),
       withStatus(snap(SessionPhase::connected, pub), "Remotely"),
       {}},
      {"room tone",
       snap(SessionPhase::connected, pub),
       withStatus(snap(SessionPhase::connected, pub), "Room-tone ready"),
       {"Room-tone ready"}},
  };
  // One loop runs the whole table, so the case name is added to the message to tell which row
  // failed.
  for (const Case& c : cases)
    EXPECT_EQ(connectionLogMessages(c.previous, c.next), c.lines) << c.name;
}

}  // namespace
}  // namespace qv::shell
