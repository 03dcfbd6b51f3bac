// The room values: who may be heard, the profile's copies and the wire
// bytes of class and selection.
#include <gtest/gtest.h>

#include "room_core/mesh_types.h"

namespace qv::room {
namespace {

// An empty second list lets anybody be heard. Once it names someone, only the ids in it pass, so
// {{}, {"b"}} lets b through and silences a. An id in both lists stays silent.
TEST(MeshAdminState, WhoMayBeHeard) {
  struct Case {
    MeshAdminState state;
    const char* id;
    bool audible;
  };
  const Case cases[] = {
      {{}, "a", true},           {{{"a"}, {}}, "a", false},
      {{{"a"}, {}}, "b", true},  {{{}, {"b"}}, "b", true},
      {{{}, {"b"}}, "a", false}, {{{"b"}, {"b"}}, "b", false},  // muted wins
  };
  for (const Case& c : cases) EXPECT_EQ(c.state.audible(c.id), c.audible) << c.id;
}

TEST(MeshLiveProfile, CopiesChangeOnlyTheirFields) {
  // The copied fields get distinct non-default values, so a copy that dropped or reset one of them
  // would no longer equal the expected profile.
  MeshLiveProfile p;
  p.leanRoom = "lr";
  p.roomKey[0] = 7;
  p.audioClass = MeshAudioClass::music;
  p.selection = MeshSelection::all;
  p.value5 = 3;
  p.value6 = 4;
  p.profileRev = 9;
  p.master = "m";
  p.masterRev = 2;

  // The expected value starts as a copy of p and changes just the fields passed in, so the
  // comparison also covers what withMaster must leave alone.
  MeshLiveProfile expectMaster = p;
  expectMaster.master = "n";
  expectMaster.masterRev = 5;
  EXPECT_EQ(p.withMaster("n", 5), expectMaster);

  MeshLiveProfile expectProfile = p;
  expectProfile.audioClass = MeshAudioClass::speech;
  expectProfile.selection = MeshSelection::loudest;
  expectProfile.profileRev = 10;
  EXPECT_EQ(p.withProfile(MeshAudioClass::speech, MeshSelection::loudest, 10), expectProfile);
}

TEST(MeshWire, OnlyOneMeansMusicOrAll) {
  // A byte other than 1 is no error: 0, 2 and 255 alike fall back to loudest and speech.
  for (uint8_t b : {0, 2, 255}) {
    EXPECT_EQ(selectionOfWire(b), MeshSelection::loudest) << int(b);
    EXPECT_EQ(audioClassOfWire(b), MeshAudioClass::speech) << int(b);
  }
  EXPECT_EQ(selectionOfWire(1), MeshSelection::all);
  EXPECT_EQ(audioClassOfWire(1), MeshAudioClass::music);
  EXPECT_EQ(toString(MeshSelection::loudest), "MeshSelection.loudest");
}

TEST(MeshJoinFailure, TextForm) {
  const MeshJoinFailure f("The call could not connect.", "timeout", 4408);
  EXPECT_EQ(f.toString(),
            "MeshJoinFailure(The call could not connect., reason=timeout, code=4408)");
}

}  // namespace
}  // namespace qv::room
