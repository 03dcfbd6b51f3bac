/*
 * Checks the plain value types that describe a room session: notices, snapshots, participants,
 * identities, audio settings and the short texts shown to users. Most are built directly, copied
 * with a few changes or parsed from JSON, and then compared as whole values. The exception is the
 * roster guard, which keeps state from one call to the next, so the order of its calls matters.
 */
#include "room_media/core/session_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "proto_v2/families/ctl_types.h"

namespace qv::room_media {
namespace {

proto::HlsInfo hls(std::string_view url, std::string_view token) {
  proto::HlsInfo info;
  info.url = proto::ProtoStr::of(url);
  info.token = proto::ProtoStr::of(token);
  return info;
}

TEST(LiveFullNotice, FromTheServersMessage) {
  struct Case {
    const char* name;
    const char* url;
    const char* token;
    std::optional<std::string> expected;
  };
  // The address is trimmed, and the token is added with ? or, when a query exists, with &. It is
  // form encoded: "a b/c" becomes "a+b%2Fc". A blank token leaves the address as it is, and a
  // blank address means there is no stream to offer, whatever the token says.
  const Case cases[] = {
      {"no query", " https://h/live.m3u8 ", "a b/c", "https://h/live.m3u8?st=a+b%2Fc"},
      {"with a query", "https://h/live.m3u8?x=1", "tok", "https://h/live.m3u8?x=1&st=tok"},
      {"carries st already", "https://h/a.m3u8?first=st=1", "tok", "https://h/a.m3u8?first=st=1"},
      {"blank token", "https://h/a.m3u8", "  ", "https://h/a.m3u8"},
      {"blank address", "   ", "tok", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = hls(c.url, c.token);
    const auto notice = LiveFullNotice::fromV2(3, &info);
    EXPECT_EQ(notice.hlsUrl, c.expected);
    EXPECT_EQ(notice.hlsAvailable(), c.expected.has_value());
  }
  // The stream data is optional. Without it the capacity is still taken over and just the address
  // stays empty.
  EXPECT_EQ(LiveFullNotice::fromV2(0, nullptr), LiveFullNotice{});
  EXPECT_EQ(LiveFullNotice::fromV2(4, nullptr).capacity, 4);

  proto::HlsInfo broken;
  // The bytes ff and fe cannot occur in UTF-8. The length is given explicitly, and the field has
  // to end up empty instead of passing broken text on.
  broken.url = proto::ProtoStr(proto::Bytes::copyOf(std::string_view("\xff\xfe", 2)));
  EXPECT_EQ(LiveFullNotice::fromV2(1, &broken).hlsUrl, std::nullopt) << "not UTF-8";
}

TEST(SessionSnapshot, CopyWithReplacesClearsOrKeeps) {
  const LiveFullNotice first{2, "https://h/a"};
  const LiveFullNotice second{5, std::nullopt};
  SessionSnapshot base;
  base.liveFull = first;
  base.identity = SessionIdentity{"r", "Ann", SessionRole::listener};
  base.failure = AppFailure{"join_failed", "Could not join.", true};

  // A clear flag wins over a new value given in the same call. An empty field in the change set
  // means "keep", so clearing needs a flag of its own.
  EXPECT_EQ(base.copyWith({.liveFull = second, .clearLiveFull = true}).liveFull, std::nullopt);
  EXPECT_EQ(base.copyWith({.liveFull = second}).liveFull, second);
  EXPECT_EQ(base.copyWith({.status = "Connected"}).liveFull, first);
  const auto cleared = base.copyWith({.clearFailure = true, .clearIdentity = true});
  EXPECT_EQ(cleared.failure, std::nullopt);
  EXPECT_EQ(cleared.identity, std::nullopt);
  EXPECT_EQ(cleared.liveFull, first);

  SessionParticipant local{.participantId = "p2", .displayName = "Me", .isLocal = true};
  SessionParticipant other{.participantId = "p1", .displayName = "Bo"};
  EXPECT_EQ(base.localParticipantId(), std::nullopt);
  // The local participant is second in the list and is found by its flag, not by its position. The
  // base snapshot has no participants and so gives no id.
  EXPECT_EQ(base.copyWith({.participants = std::vector{other, local}}).localParticipantId(), "p2");
}

TEST(SessionParticipant, CopyWithKeepsIdentityFields) {
  const SessionParticipant p{.participantId = "p1",
                             .displayName = "Bo",
                             .role = SessionRole::listener,
                             .transport = "relay",
                             .isHost = true,
                             .rttMs = 40};
  // Only the named fields change. The others are unset in the change set and keep their old
  // values, such as the 40 ms round trip.
  const auto q = p.copyWith({.backlog = 10, .localMuted = true, .playbackGain = 0.5});
  EXPECT_EQ(q.backlog, 10);
  EXPECT_TRUE(q.localMuted);
  EXPECT_EQ(q.playbackGain, 0.5);
  EXPECT_EQ(q.rttMs, 40);
  EXPECT_EQ(q.transport, "relay");
  EXPECT_TRUE(q.isHost);
  EXPECT_EQ(q.role, SessionRole::listener);
}

TEST(SessionIdentity, EqualityAndHashCoverTheRole) {
  const SessionIdentity speaker{"room", "Ann", SessionRole::publisher};
  const SessionIdentity listener{"room", "Ann", SessionRole::listener};
  EXPECT_NE(speaker, listener);
  EXPECT_EQ(speaker, (SessionIdentity{"room", "Ann", SessionRole::publisher}));
  // The repeated speaker is dropped, but the listener stays because the role takes part in
  // equality. Equal identities must hash alike, or the duplicate could remain.
  std::unordered_set<SessionIdentity> set{speaker, listener, speaker};
  EXPECT_EQ(set.size(), 2u);
}

TEST(LiveCapacity, Label) {
  EXPECT_EQ((LiveCapacity{2, 5, false}).label(), "2/5 live");
  // There is no label when the limit is 0 or, as in the next check, when the live count is
  // unknown.
  EXPECT_EQ((LiveCapacity{2, 0, false}).label(), std::nullopt);
  EXPECT_EQ((LiveCapacity{std::nullopt, 5, false}).label(), std::nullopt);
}

TEST(SessionRefineSettings, JsonAndBounds) {
  const SessionRefineSettings defaults;
  EXPECT_EQ(defaults.toJson(),
            R"({"trim":0.0,"assist":6.0,"loud":20.0,"clarity":0.0,"noise":0.0})");
  // Writing and reading back must give an equal value, so the number format may not lose anything
  // for the defaults.
  EXPECT_EQ(SessionRefineSettings::fromJson(nlohmann::json::parse(defaults.toJson())), defaults);
  EXPECT_EQ(SessionRefineSettings::fromJson(
                nlohmann::json::parse(R"({"trim":-40,"assist":1,"loud":2,"clarity":3,"noise":4})"))
                .trim,
            -40)
      << "no clamping when read";
  // All five members are required and must be numbers. The first text lacks noise, the second has
  // trim as a string, and the third is not an object.
  for (const char* bad : {R"({"trim":0,"assist":6,"loud":20,"clarity":0})",
                          R"({"trim":"0","assist":6,"loud":20,"clarity":0,"noise":0})", "[]"}) {
    EXPECT_THROW(SessionRefineSettings::fromJson(nlohmann::json::parse(bad)), FormatError) << bad;
  }

  const SessionRefineSettings wild{-40, 30, 50, 150, -1};
  // Each field has its own limits: trim -40 rises to -18, assist 30 falls to 18, loud 50 to 40,
  // clarity 150 to 100, and noise -1 rises to 0.
  EXPECT_EQ(wild.bounded(), (SessionRefineSettings{-18, 18, 40, 100, 0}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares false with every limit, so plain clamping would let it through. Values that are
  // not finite are therefore refused, in the first field as in the last.
  for (SessionRefineSettings s :
       {SessionRefineSettings{nan, 0, 0, 0, 0}, SessionRefineSettings{0, 0, 0, 0, INFINITY}}) {
    try {
      (void)s.bounded();
      ADD_FAILURE() << "not finite, yet bounded";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "DSP settings must be finite");
    }
  }
}

TEST(StaleCountGuard, DropsOlderRosters) {
  StaleCountGuard guard;
  // A negative first argument is refused, but not counted as stale: the count below is 1 after two
  // refusals.
  EXPECT_FALSE(guard.offer(-1, 0));
  EXPECT_TRUE(guard.offer(3, 9));
  // Revision 7 is older than the 9 already accepted, so this roster is dropped and counted. An
  // equal revision passes, which is why offering the newest one again works.
  EXPECT_FALSE(guard.offer(3, 7));
  EXPECT_EQ(guard.staleCount(), 1);
  // A roster without a revision passes with the newest one seen.
  EXPECT_TRUE(guard.offer(4, guard.newestRevision()));
  EXPECT_TRUE(guard.offer(4, 10));
}

TEST(MixBlockedBanner, NamesWhoIsBlocked) {
  // At most two names are written out, and the rest become a number: three names give two names
  // and 3 - 2 = 1 more. With no names the text speaks of someone in general.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "Cannot hear this room without someone you blocked: leave the room or unblock."},
      {{"Ann"}, "Cannot hear this room without Ann: leave the room or unblock."},
      {{"Ann", "Bo"}, "Cannot hear this room without Ann and Bo: leave the room or unblock."},
      {{"Ann", "Bo", "Cy"},
       "Cannot hear this room without Ann, Bo and 1 more: leave the room or unblock."},
  };
  for (const auto& [names, expected] : cases) EXPECT_EQ(mixBlockedBanner(names), expected);
}

TEST(AudioDeviceInfo, TrimsTheName) {
  // The leading character is a no-break space, which trimming limited to ASCII would leave in
  // place. The space inside the name stays.
  EXPECT_EQ(AudioDeviceInfo::of("3", "\u00a0 USB Mic \n", true).name, "USB Mic");
}

}  // namespace
}  // namespace qv::room_media
