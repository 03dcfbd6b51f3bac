/*
 * Checks the texts and counts that ShellState derives from its fields, and the ownership rule of
 * the ShellActions bindings. The state tests set fields directly or through copyWith and then read
 * the derived values, which follow from the current fields. The binding test runs in sequence on
 * one object, each step relying on the one before.
 */
#include <gtest/gtest.h>

#include "shell/shell_state.h"

namespace qv::shell {
namespace {

using room_media::SessionIdentity;
using room_media::SessionPhase;
using room_media::SessionRole;

ShellState connectedWith(std::string status) {
  ShellState s = ShellState::initial("lobby", "Ana", false);
  s.session.phase = SessionPhase::connected;
  s.statusText = std::move(status);
  return s;
}

TEST(ShellState, FirstStateAndCopyWith) {
  const ShellState plain = ShellState::initial("", "Ana", false);
  EXPECT_EQ(plain.defaultRoomId, "quorvanta-live");
  EXPECT_FALSE(plain.banner);
  EXPECT_TRUE(plain.stageVisible);
  EXPECT_TRUE(plain.serverVisualizerEnabled);
  EXPECT_EQ(plain.activeView, MobileView::config);

  const ShellState invite = ShellState::initial("lobby", "Ana", true);
  EXPECT_EQ(invite.banner, "Connecting from invite…");
  EXPECT_EQ(invite.copyWith({}).defaultRoomId, "lobby");
  EXPECT_EQ(invite.copyWith({}).banner, invite.banner);
  // Clearing wins when a new banner is given in the same call.
  EXPECT_FALSE(invite.copyWith({.banner = "other", .clearBanner = true}).banner);
  EXPECT_EQ(invite.copyWith({.banner = "other"}).banner, "other");
  // An absent argument never clears an optional field.
  const ShellState named = invite.copyWith({.roomDisplayName = "Lobby"});
  EXPECT_EQ(named.copyWith({.statusText = "x"}).roomDisplayName, "Lobby");
}

TEST(ShellState, ListenerCountAndText) {
  struct Case {
    const char* status;
    std::optional<std::int64_t> count;
    std::optional<std::string> text;
  };
  // The count is read out of the status text, and the whole text must match: an exact Live or
  // Listening, the bullet, digits, then listening at the very end. A number too large for 64 bits
  // counts as no match instead of an error. Only 1 takes the singular.
  const Case cases[] = {
      {"Live \u2022 1 listening", 1, "1 listener"},
      {"Listening \u2022 0 listening", 0, "0 listeners"},
      {"Live \u2022 12 listening", 12, "12 listeners"},
      {"Live \u2022 3 listening now", {}, {}},
      {"live \u2022 3 listening", {}, {}},
      {"Live \u2022 three listening", {}, {}},
      {"Live - 3 listening", {}, {}},
      {"Live \u2022  listening", {}, {}},
      {"Live \u2022 99999999999999999999 listening", {}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    const ShellState s = connectedWith(c.status);
    EXPECT_EQ(s.listenerCount(), c.count) << c.status;
    EXPECT_EQ(s.listenersText(), c.text) << c.status;
  }
}

TEST(ShellState, TextsFollowSessionAndCall) {
  ShellState call = connectedWith("Live \u2022 4 listening");
  // A call hides the listener text even though the status still carries a count, and its name
  // replaces the room.
  call.friendCallName = "Ana";
  EXPECT_FALSE(call.listenersText());
  EXPECT_EQ(call.roomSubtitleText(), "Call with Ana");

  ShellState outside = connectedWith("Live \u2022 4 listening");
  outside.session.phase = SessionPhase::idle;
  EXPECT_FALSE(outside.inSession());
  EXPECT_FALSE(outside.listenersText());
  EXPECT_FALSE(outside.roomSubtitleText());

  ShellState hls = ShellState::initial("lobby", "Ana", false);
  hls.hlsOnly = true;
  hls.roomDisplayName = "Lobby";
  EXPECT_EQ(hls.roomSubtitleText(), "Lobby - Public");
  hls.roomIsPrivate = true;
  EXPECT_EQ(hls.roomSubtitleText(), "Lobby - Private");

  // The snapshot's room name carries its own privacy flag.
  ShellState named = connectedWith("");
  // The flag here says private, yet the result is public, because a name from the session ignores
  // roomIsPrivate. With both names gone the identity's room id is used, and then roomIsPrivate
  // applies again. Without an identity there is no subtitle; defaultRoomId does not step in.
  named.roomIsPrivate = true;
  named.roomDisplayName = "Catalogue";
  named.session.roomName = "Stage";
  EXPECT_EQ(named.roomSubtitleText(), "Stage - Public");
  named.session.roomName.reset();
  named.roomDisplayName.reset();
  named.session.identity = SessionIdentity{"room-7", "Ana", SessionRole::publisher};
  EXPECT_EQ(named.roomSubtitleText(), "room-7 - Private");
  named.session.identity.reset();
  EXPECT_FALSE(named.roomSubtitleText());
}

TEST(ShellActions, BindingBelongsToItsOwner) {
  ShellActions actions;
  actions.openSettings();  // nothing bound: nothing happens
  int first = 0, second = 0;
  const auto a = actions.bind([&] { ++first; });
  const auto b = actions.bind([&] { ++second; });
  // The second bind has replaced the first, so this old token must do nothing. Otherwise an owner
  // that goes away late would remove its successor's binding.
  actions.unbind(a);  // no longer a's binding
  actions.openSettings();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  actions.unbind(b);
  actions.openSettings();
  EXPECT_EQ(second, 1);
  EXPECT_EQ(ShellIntent::leaveIntent().kind, ShellIntentKind::leave);
}

}  // namespace
}  // namespace qv::shell
