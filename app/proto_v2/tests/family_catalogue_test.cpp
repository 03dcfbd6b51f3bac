/*
 * Pins the registry to a hand-written table of the room families, so that a changed type number,
 * direction, kind, flag or replay rule fails a test. The table is checked from three sides: each
 * row is looked up by name, each family's size is compared with the registry, and sampled type
 * numbers must lead to the metadata of a given class. The last test builds messages directly and
 * checks which of them report a request id. When a message is added, its row and its family's
 * count must change together.
 */
#include <gtest/gtest.h>

#include "catalogue_check.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/fx.h"
#include "proto_v2/families/live.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sig.h"
#include "proto_v2/families/stat.h"
#include "proto_v2/families/toy.h"
#include "proto_v2/registry.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::protoError;

using testing::MetaRow;

// The catalogues of the room families, row by row.
const MetaRow kCatalogue[] = {
    {"sig.offer", 1, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.answer", 2, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.ice", 3, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.iceRestart", 4, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.refine", 5, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.refineRoomTone", 6, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.snapshotRequest", 7, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.snapshotUrl", 8, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.snapshotBegin", 9, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.snapshotChunk", 10, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.snapshotEnd", 11, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.snapshotError", 12, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"sig.lean", 13, MsgDir::both, MsgKind::none, false, false, MsgReplay::none},
    {"audio.frame", 1, MsgDir::both, MsgKind::none, false, true, MsgReplay::none},
    {"audio.publish", 2, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::state},
    {"audio.publishReady", 3, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"audio.stopPublish", 4, MsgDir::c2s, MsgKind::none, false, false, MsgReplay::none},
    {"audio.listen", 5, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::state},
    {"audio.listening", 6, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"audio.setFormat", 7, MsgDir::c2s, MsgKind::none, false, false, MsgReplay::none},
    {"audio.effectiveFormat", 8, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"audio.replaced", 9, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"audio.stop", 10, MsgDir::c2s, MsgKind::none, false, false, MsgReplay::none},
    {"stat.net", 1, MsgDir::c2s, MsgKind::none, false, true, MsgReplay::none},
    {"safety.getTerms", 1, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"safety.terms", 2, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"safety.acceptTerms", 3, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::resend},
    {"safety.getMe", 4, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"safety.me", 5, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"safety.getBlocks", 6, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"safety.setBlock", 7, MsgDir::c2s, MsgKind::req, true, false, MsgReplay::state},
    {"safety.blockUpdate", 8, MsgDir::s2c, MsgKind::evt, true, false, MsgReplay::none},
    {"safety.report", 9, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::resend},
    {"safety.reportRsp", 10, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"safety.recordingStart", 11, MsgDir::c2s, MsgKind::none, true, false, MsgReplay::state},
    {"safety.recordingStop", 12, MsgDir::c2s, MsgKind::none, true, false, MsgReplay::state},
    {"safety.recordingState", 13, MsgDir::s2c, MsgKind::evt, true, false, MsgReplay::none},
    {"safety.recordingRejected", 14, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"safety.attestAge", 15, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"safety.ageState", 16, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"safety.getAge", 17, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"safety.blocks", 18, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.join", 1, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::state},
    {"ctl.joined", 2, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.leave", 3, MsgDir::c2s, MsgKind::none, false, false, MsgReplay::none},
    {"ctl.peerJoined", 4, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.peerLeft", 5, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.peerUpdated", 6, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.roster", 7, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.getRoster", 8, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.settingsPatch", 9, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.settingsAck", 10, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.settingsChanged", 11, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.roomEnded", 12, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.publisher", 13, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.adminState", 14, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.liveFull", 15, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.adminMute", 16, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.adminSolo", 17, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.adminKick", 18, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.adminEndRoom", 19, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.listRooms", 20, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.rooms", 21, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.roomState", 22, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.roomStateRsp", 23, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.createRoom", 24, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.deleteRoom", 25, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.roomAdult", 26, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.roomAdultRsp", 27, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.reservedNames", 28, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.reservedNamesRsp", 29, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.roomOk", 30, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.rename", 31, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.renamed", 32, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.adminDsp", 33, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.dspOverride", 34, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.adminUnpublish", 35, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.forceUnpublished", 36, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.rosterGen", 37, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.leanBind", 38, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.leanBound", 39, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"ctl.leanRoom", 40, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"ctl.leanChanged", 41, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"ctl.leanMaster", 42, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.subscribe", 1, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::state},
    {"live.snapshot", 2, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"live.unsubscribe", 3, MsgDir::c2s, MsgKind::none, false, false, MsgReplay::none},
    {"live.chat", 4, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.chatEvent", 5, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.chatUpdate", 6, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.chatOp", 7, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.chatOpEvent", 8, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.typing", 9, MsgDir::c2s, MsgKind::none, false, false, MsgReplay::drop},
    {"live.typingState", 10, MsgDir::s2c, MsgKind::evt, false, true, MsgReplay::none},
    {"live.roomCleared", 11, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.roomTerminated", 12, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.roomsUpdated", 13, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.session", 14, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.sessionRsp", 15, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"live.sessionState", 16, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.title", 17, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.titleState", 18, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.roomClear", 19, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.roomDelete", 20, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.publish", 21, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.publishRsp", 22, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"live.readerState", 23, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.history", 24, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.historyRsp", 25, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"live.readerSettings", 26, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.readerSettingsState", 27, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.studioSettings", 28, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.presence", 29, MsgDir::s2c, MsgKind::evt, false, true, MsgReplay::none},
    {"live.titleRoom", 30, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.titleRoomRsp", 31, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"live.leaveBeacon", 32, MsgDir::c2s, MsgKind::none, false, false, MsgReplay::none},
    {"live.listSessions", 33, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.sessions", 34, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"live.shareHash", 35, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.shareHashRsp", 36, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"live.rename", 37, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"live.chatVerdict", 38, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.chatRetracted", 39, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"live.appeal", 40, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"fx.reaction", 1, MsgDir::c2s, MsgKind::none, false, false, MsgReplay::drop},
    {"fx.burst", 2, MsgDir::s2c, MsgKind::evt, false, true, MsgReplay::none},
    {"toy.msg", 1, MsgDir::both, MsgKind::none, false, false, MsgReplay::drop},
    {"toy.rejected", 2, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
};

// This goes from the table to the registry only: each row must be found and must match. A message
// that the registry has and the table lacks passes here and is caught by the counts in the next
// test, so the two tests are needed together.
TEST(FamilyCatalogue, EveryMessageHasItsMetadata) {
  // Rows are found by full name, and the part before the dot must be the family's name:
  // "sig.offer" has to be in "sig". A name that is not found ends the helper at once, so rows
  // after it go unchecked until that one is mended. Other mismatches are reported and the walk
  // goes on, each with the row's name in the trace.
  testing::expectCatalogueMetadata(kCatalogue);
}

// Type numbers in a family run without gaps from 1, so a family's count is also its last type.
// That is what lets the test use one number for both the size of the table and the edge where
// unknown types begin.
TEST(FamilyCatalogue, CountsAndTheTypeAfterTheLast) {
  // Each entry is name, family number and message count. The number is the one used in lookups and
  // error texts, not a position in this list: fx is 8 and stat is 9, with no entry for 7. The
  // counts are 42 + 13 + 10 + 40 + 18 + 2 + 2 + 1 = 128, which must equal the number of rows in
  // kCatalogue.
  const testing::FamilyCount families[] = {
      {"ctl", 1, 42},    {"sig", 2, 13}, {"audio", 3, 10}, {"live", 4, 40},
      {"safety", 5, 18}, {"toy", 6, 2},  {"fx", 8, 2},     {"stat", 9, 1},
  };
  // For ctl the helper expects 42 messages, finds type 42, finds nothing at 43, and expects
  // parsing of types 43, 0 and 255 to fail with texts such as "unknownType:1:43". The body passed
  // is empty, so the type has to be refused before any field is read. The sum over families is
  // compared with the row count, so a row added without raising its count fails here, and so does
  // a raised count without a row.
  testing::expectFamilyCounts(families, std::size(kCatalogue));
  // The family dispatchers answer the same way.
  EXPECT_EQ(protoError([] { parseCtl(43, Bytes()); }), "unknownType:1:43");
  // The caller gives no family number here, yet the error must still name it: live is 4, and 41 is
  // one past its 40 messages.
  EXPECT_EQ(protoError([] { parseLive(41, Bytes()); }), "unknownType:4:41");
  EXPECT_EQ(protoError([] { parseToy(3, Bytes()); }), "unknownType:6:3");
  // Type 0 tries the lower edge, where the calls above try the first type past the end. No family
  // uses 0, so a zeroed type byte is never taken for a message.
  EXPECT_EQ(protoError([] { parseFx(0, Bytes()); }), "unknownType:8:0");
}

// Addresses are compared, not contents, so the lookup has to return the class's own static meta
// and not an equal copy. This ties a C++ class to its family and type, which the name-based rows
// cannot do. The samples are mostly the last type of a family, the place where a missing or
// doubled entry earlier in the list would show as a shift.
TEST(FamilyCatalogue, ClassesSitAtTheirTypes) {
  // The arguments are family number, then type. Types are counted from 1, so this is the first
  // message of ctl, and the next line takes its last.
  EXPECT_EQ(findMsgMeta(1, 1), &CtlJoin::meta);
  EXPECT_EQ(findMsgMeta(1, 42), &CtlLeanMaster::meta);
  EXPECT_EQ(findMsgMeta(2, 13), &SigLean::meta);
  EXPECT_EQ(findMsgMeta(3, 10), &AudioStop::meta);
  // The class is LiveSessionMsg although its row is "live.session", so a class name cannot be
  // worked out from the message name in every case.
  EXPECT_EQ(findMsgMeta(4, 14), &LiveSessionMsg::meta);
  EXPECT_EQ(findMsgMeta(4, 40), &LiveAppeal::meta);
  // The answer safety.blocks is type 18, far from safety.getBlocks at 6. Types do not follow
  // request and answer pairs, so look a number up in the table and do not derive it from its
  // neighbour.
  EXPECT_EQ(findMsgMeta(5, 18), &SafetyBlocks::meta);
  EXPECT_EQ(findMsgMeta(6, 2), &ToyRejected::meta);
  EXPECT_EQ(findMsgMeta(8, 2), &FxBurst::meta);
  // The stat family has a single message, so this is both its first and its last type.
  EXPECT_EQ(findMsgMeta(9, 1), &StatNet::meta);
}

// Answers and the requests of joined rooms expose their request id.
TEST(FamilyCatalogue, RequestIds) {
  // The room reference and the request id get different values, 3 and 11, so returning the wrong
  // field would fail. Comparing the optional with a number also proves that it is set, as an empty
  // one equals no number.
  EXPECT_EQ(CtlJoined({.roomRef = 3, .rid = 11}).requestId(), 11u);
  // Designated initializers must follow the order of declaration, so rid comes before subRef here
  // but after roomRef in CtlJoined. The id has to be found by field, not by its place in the
  // message.
  EXPECT_EQ(LiveSnapshot({.rid = 12, .subRef = 4}).requestId(), 12u);
  EXPECT_EQ(AudioListening({.roomRef = 2, .rid = 13}).requestId(), 13u);
  EXPECT_EQ(SafetyBlocks({.rid = 14}).requestId(), 14u);
  // This message has kind none and direction both in the table, but it still reports an id. What
  // counts is that the message carries a rid, so code must not use the kind to decide whether an
  // id is there.
  EXPECT_EQ(SigSnapshotEnd({.rid = 15}).requestId(), 15u);
  // Without a rid the result is nullopt and not 0, so a caller can tell "has no id" from an id
  // whose value is zero. The room reference is set to 3 to show that it is not handed out in place
  // of the missing id.
  EXPECT_EQ(CtlLeave({.roomRef = 3}).requestId(), std::nullopt);
  // The same holds for a message that travels in both directions.
  EXPECT_EQ(ToyMsg({.roomRef = 3}).requestId(), std::nullopt);
}

}  // namespace
}  // namespace qv::proto
