/*
 * Checks the texts and lookups of recordings and the notice shown after blocking somebody, as
 * plain function calls without a server or widgets. The first test compares keys, labels and badge
 * texts with literal strings. The second runs a table of rooms and blocked ids through
 * relayMixBlockNotice and prints the row's name when one fails.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "safety/recording_values.h"
#include "safety/relay_mix_block_notice.h"

namespace qv::safety {
namespace {

TEST(RecordingValues, KeysLabelsAndOwnBadges) {
  // The display name stays out of the key, so a key made from the same id and kind matches
  // whatever the person is called.
  EXPECT_EQ((RemoteRecording{"p7", RecordingKind::audio, "Mia"}.key()), "p7|audio");
  EXPECT_EQ((RemoteRecording{"p7", RecordingKind::screen, "Mia"}.label()),
            "Mia is recording the screen");
  EXPECT_EQ((RemoteRecording{"p7", RecordingKind::video, "Mia"}.label()), "Mia is recording video");
  // Lookup by name is exact: "Screen" with a capital and the empty string give no kind rather than
  // a default.
  EXPECT_EQ(recordingKindNamed("screen"), RecordingKind::screen);
  EXPECT_EQ(recordingKindNamed("Screen"), std::nullopt);
  EXPECT_EQ(recordingKindNamed(""), std::nullopt);
  EXPECT_EQ(ownRecordingText("screen"), "You are recording the screen");
  EXPECT_EQ(ownRecordingText("audio"), "You are recording audio");
  // A kind without its own wording still yields a badge text, the general one about the call.
  EXPECT_EQ(ownRecordingText("hologram"), "You are recording this call");
}

room_media::SessionParticipant person(std::string id, std::string name,
                                      std::optional<std::string> transport = std::nullopt) {
  room_media::SessionParticipant p;
  p.participantId = std::move(id);
  p.displayName = std::move(name);
  // Left unset for ordinary people; the value "relay" marks the participant that the notice looks
  // for.
  p.transport = std::move(transport);
  return p;
}

TEST(RelayMixBlockNotice, NamesTheBlockedWhoMayStillBeHeardThroughTheRelay) {
  const std::vector<room_media::SessionParticipant> room = {
      person("me", "Me"), person("a", "Ann"), person("r", "Relay", "relay"), person("b", "Bo")};
  const std::vector<room_media::SessionParticipant> noRelay = {person("me", "Me"),
                                                               person("a", "Ann")};
  const std::string tail =
      " can no longer reach you directly. If the host mixes their voice into the room "
      "broadcast, the broadcast is muted for you until the host can leave them out.";
  struct Case {
    const char* name;
    std::set<std::string> blocked;
    std::vector<room_media::SessionParticipant> participants;
    std::string local;
    std::optional<std::string> notice;
  };
  // The relay is not counted among the blocked people: {"a", "r"} leaves one person, who is named
  // as Ann, while {"a", "b"} leaves two, who are given as a number. No notice comes when nobody is
  // left to count, the room has no relay, or the local participant is the relay.
  const std::vector<Case> cases = {
      {"one", {"a"}, room, "me", "Blocked. Ann" + tail},
      {"two, neither the relay", {"a", "b"}, room, "me", "Blocked. 2 people" + tail},
      {"the relay too", {"a", "r"}, room, "me", "Blocked. Ann" + tail},
      {"only the relay", {"r"}, room, "me", std::nullopt},
      {"nobody in the room", {"x"}, room, "me", std::nullopt},
      {"no relay participant", {"a"}, noRelay, "me", std::nullopt},
      {"being the relay", {"a"}, room, "r", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relayMixBlockNotice(c.blocked, c.participants, c.local), c.notice) << c.name;
  }
}

}  // namespace
}  // namespace qv::safety
