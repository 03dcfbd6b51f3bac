// The admin, conv, game and doc families: catalogue rows, hand-written
// layouts, the read rules that matter, and the totals of the whole registry.
#include <gtest/gtest.h>

#include "catalogue_check.h"
#include "proto_v2/families/admin.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/families/doc.h"
#include "proto_v2/families/game.h"
#include "proto_v2/frame.h"
#include "proto_v2/registry.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::filled;
using testing::hexBytes;
using testing::protoError;
using testing::s;
using testing::toHex;

// Joins `n` copies of a hex pair, for fixed-size fields inside a frame text: rep("aa", 32) gives
// 64 digits, which read back as 32 bytes. With `n` at zero or below the loop does not run and the
// result is empty.
std::string rep(const char* hexByte, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += hexByte;
  return out;
}

// Turns literal text into bytes for payload fields. The length is found by the terminating zero,
// which is not included, so b("hi") is the two bytes 68 69 and a text with a zero byte inside
// would be cut there. The std::string is a temporary that ends with the return, so the result has
// to own a copy.
Bytes b(const char* text) {
  return Bytes::copyOf(std::string(text));
}

using testing::MetaRow;

// One row per message, grouped by family and rising by type from 1 with no gaps. The type alone is
// not unique (game.open and doc.get are both 1), so the prefix of the name tells the families
// apart. Both flags are false in every row, which fits the totals test below: critical messages
// occur only in safety, and the five lossy names belong to other families. Two rows stand out:
// conv.send is the only one with a replay rule, and conv.setPresence is the only c2s row that is
// not a request.
const MetaRow kCatalogue[] = {
    {"admin.rsp", 1, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"admin.instanceGet", 2, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.instancePatch", 3, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.defaultServer", 4, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.mailGet", 5, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.mailPut", 6, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.mailTest", 7, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.adminPasswordGet", 8, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.adminPasswordSet", 9, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.adminPasswordReset", 10, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.me", 11, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.changePassword", 12, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.serversList", 13, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.serversCheckName", 14, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.serversCreate", 15, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.serversGet", 16, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.serversPatch", 17, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.serversDelete", 18, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.serversRotateSecret", 19, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.serversHostToken", 20, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.secretsGet", 21, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.secretsPut", 22, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.invitesList", 23, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.invitesCreate", 24, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.invitesRevoke", 25, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.membersList", 26, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.membersKick", 27, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.membersBan", 28, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.membersUnban", 29, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.membersRevokeAll", 30, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performersList", 31, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performersGet", 32, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performersCreate", 33, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performersPatch", 34, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performersDelete", 35, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performerSettingsGet", 36, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performerSettingsPut", 37, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performerInviteCreate", 38, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performerInviteRevoke", 39, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performerCredentialRevoke", 40, MsgDir::c2s, MsgKind::req, false, false,
     MsgReplay::none},
    {"admin.performerRotate", 41, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.studioDefaultsGet", 42, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.studioDefaultsPut", 43, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.studioPublicGet", 44, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.studioPublicPut", 45, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.studioConsoleLink", 46, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performerSession", 47, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.performerSettingsSelfPut", 48, MsgDir::c2s, MsgKind::req, false, false,
     MsgReplay::none},
    {"admin.reportsList", 49, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.reportsGet", 50, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.reportsBan", 51, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.reportsDismiss", 52, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.reportsRetry", 53, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.tlsStatus", 54, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.tlsRetry", 55, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.securityGet", 56, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.securityEmailPut", 57, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.twofaStatus", 58, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.twofaSkip", 59, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.twofaSetupBegin", 60, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.twofaSetupConfirm", 61, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.twofaSetupAck", 62, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.twofaDisable", 63, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.twofaRegenerate", 64, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.trustedList", 65, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.trustedRevoke", 66, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.presenceCommand", 67, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.traceSet", 68, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.stats", 69, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.event", 70, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"admin.studioConfig", 71, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.tlsHostsList", 72, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.tlsHostAdd", 73, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.tlsHostSetPrimary", 74, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.tlsHostRemove", 75, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.tlsHostCheck", 76, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.callRelayGet", 77, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.callRelayPut", 78, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.callRelayRotate", 79, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.pushGet", 80, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.pushPut", 81, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.notifyPrefsGet", 82, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.notifyPrefsPut", 83, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.quotasGet", 84, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.quotasPut", 85, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.pushRegister", 86, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.pushUnregister", 87, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modQueue", 88, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modUser", 89, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modWarn", 90, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modRestrict", 91, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modBan", 92, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modLift", 93, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modNotify", 94, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modAppeal", 95, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modHold", 96, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modEvidenceClose", 97, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modCaseGet", 98, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modCaseResolve", 99, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.modActions", 100, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.adminPasswordSetChecked", 101, MsgDir::c2s, MsgKind::req, false, false,
     MsgReplay::none},
    {"admin.chatRetention", 102, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"admin.chatRetentionRun", 103, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.snapshot", 1, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.sync", 2, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.fetchHistory", 3, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.page", 4, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"conv.send", 5, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::resend},
    {"conv.sent", 6, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"conv.newMessage", 7, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.read", 8, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.readState", 9, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.friendRequest", 10, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.friendRespond", 11, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.friendRemove", 12, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.friend", 13, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.setPresence", 14, MsgDir::c2s, MsgKind::none, false, false, MsgReplay::none},
    {"conv.getSnapshot", 15, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.edit", 16, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.delete", 17, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.modified", 18, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"conv.messageEdited", 19, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.messageDeleted", 20, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.groupCreate", 21, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.groupAdd", 22, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.groupRemove", 23, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.groupLeave", 24, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.groupRename", 25, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.groupSetRole", 26, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.groupDelete", 27, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.groupInfo", 28, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.group", 29, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"conv.groupChanged", 30, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.groupGone", 31, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.callRing", 32, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.callAccept", 33, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.callDecline", 34, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.callCancel", 35, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.callHangup", 36, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.callBusy", 37, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.call", 38, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"conv.callEvent", 39, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.leanKeySet", 40, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.friendRequestTo", 41, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.friendIgnore", 42, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.groupMembers", 43, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.groupMemberPage", 44, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"conv.callJoin", 45, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.callG", 46, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"conv.callEventG", 47, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"conv.setMute", 48, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"conv.callReassert", 49, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"game.open", 1, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"game.accept", 2, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"game.decline", 3, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"game.claim", 4, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"game.resume", 5, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"game.commit", 6, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"game.committed", 7, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"game.leave", 8, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"game.session", 9, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"game.state", 10, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"game.ended", 11, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"game.hostMoved", 12, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"game.invited", 13, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
    {"doc.get", 1, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"doc.entries", 2, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"doc.patch", 3, MsgDir::c2s, MsgKind::req, false, false, MsgReplay::none},
    {"doc.patched", 4, MsgDir::s2c, MsgKind::rsp, false, false, MsgReplay::none},
    {"doc.changed", 5, MsgDir::s2c, MsgKind::evt, false, false, MsgReplay::none},
};

// The comparison itself is in the shared helper, so a new message in one of these families needs a
// new row in the table and no new code here.
TEST(AccountFamilies, EveryMessageHasItsMetadata) {
  testing::expectCatalogueMetadata(kCatalogue);
}

// Pins both ends of each family's type range: the last type must resolve and the one after it must
// fail. Adding a message therefore means changing the count, the failing type and the last-type
// lookup together.
TEST(AccountFamilies, CountsAndTheTypeAfterTheLast) {
  // Each entry holds the family's name, its number on the wire and its message count. The numbers
  // are not consecutive: admin is 7, while conv, game and doc are 10 to 12.
  const testing::FamilyCount families[] = {
      {"admin", 7, 103}, {"conv", 10, 49}, {"game", 11, 13}, {"doc", 12, 5}};
  // The second argument is the size of the table above, 103 + 49 + 13 + 5 = 170 rows, so the
  // counts and the catalogue have to grow together.
  testing::expectFamilyCounts(families, std::size(kCatalogue));
  // The expected text is the error code followed by its arguments, here family 7 and type 104. The
  // body is empty, yet the error is unknownType and not truncated, because the type has to select
  // a message before there is anything to read.
  EXPECT_EQ(protoError([] { parseAdmin(104, Bytes()); }), "unknownType:7:104");
  EXPECT_EQ(protoError([] { parseConv(50, Bytes()); }), "unknownType:10:50");
  EXPECT_EQ(protoError([] { parseGame(14, Bytes()); }), "unknownType:11:14");
  EXPECT_EQ(protoError([] { parseDoc(6, Bytes()); }), "unknownType:12:6");
  // These checks compare addresses, not contents: the registry must hand out the class's own
  // static `meta` object. A copy with equal fields would fail.
  EXPECT_EQ(findMsgMeta(7, 103), &AdminChatRetentionRun::meta);
  EXPECT_EQ(findMsgMeta(10, 49), &ConvCallReassert::meta);
  // Type 9 is not the last of its family. Its class is GameSessionMsg because GameSession is
  // already the name of the body type that GameState carries.
  EXPECT_EQ(findMsgMeta(11, 9), &GameSessionMsg::meta);
  EXPECT_EQ(findMsgMeta(12, 5), &DocChanged::meta);
}

// Every family is in; a missing or mis-tagged message changes a count.
TEST(AccountFamilies, RegistryTotals) {
  // Direction and kind are each counted as a partition, so every message adds one to exactly one
  // counter in each group. The replay rules on the next lines work the same way, while critical
  // and lossy are independent flags.
  size_t c2s = 0, s2c = 0, both = 0, req = 0, rsp = 0, evt = 0, oneWay = 0;
  size_t critical = 0, lossy = 0, state = 0, resend = 0, drop = 0, none = 0;
  // Names are collected instead of bare counts for these two small groups, so that a failure shows
  // which message was added or lost. The views refer to names held by the metadata, so no text is
  // copied.
  std::vector<std::string_view> resent, lossyNames;
  for (const MsgMeta* m : allMsgMeta()) {
    // A comparison yields a bool, which adds 0 or 1 to the counter.
    c2s += m->dir == MsgDir::c2s;
    s2c += m->dir == MsgDir::s2c;
    both += m->dir == MsgDir::both;
    req += m->kind == MsgKind::req;
    rsp += m->kind == MsgKind::rsp;
    evt += m->kind == MsgKind::evt;
    oneWay += m->kind == MsgKind::none;
    critical += m->critical;
    // Only the safety family may hold critical messages. This is a non-fatal check inside the
    // loop, so one run reports each offender by name and still reaches the totals.
    if (m->critical) {
      EXPECT_EQ(familyName(m->family), "safety") << m->name;
    }
    if (m->lossy) lossyNames.push_back(m->name);
    state += m->replay == MsgReplay::state;
    drop += m->replay == MsgReplay::drop;
    none += m->replay == MsgReplay::none;
    if (m->replay == MsgReplay::resend) resent.push_back(m->name);
  }
  // These two totals come from the name lists, so the count and the list cannot disagree with each
  // other.
  lossy = lossyNames.size();
  resend = resent.size();
  // The whole registry, of which the families in this test's catalogue make up 170. A new message
  // in any family changes this number and one number in each of the three groups below.
  EXPECT_EQ(allMsgMeta().size(), 311u);
  // The directions must add up to the registry size: 198 + 95 + 18 = 311.
  EXPECT_EQ(c2s, 198u);
  EXPECT_EQ(s2c, 95u);
  EXPECT_EQ(both, 18u);
  // The kinds add up in the same way: 186 + 39 + 53 + 33 = 311, where the last is the count of
  // messages with kind `none`.
  EXPECT_EQ(req, 186u);
  EXPECT_EQ(rsp, 39u);
  EXPECT_EQ(evt, 53u);
  EXPECT_EQ(oneWay, 33u);
  EXPECT_EQ(critical, 5u);
  EXPECT_EQ(lossy, 5u);
  // The order matters here, because the vector keeps the registry's family-then-type order.
  // Renumbering a message can break this check without changing any count.
  EXPECT_EQ(lossyNames, (std::vector<std::string_view>{"audio.frame", "live.typingState",
                                                       "live.presence", "fx.burst", "stat.net"}));
  // The replay rules are the third partition: 7 + 3 + 4 + 297 = 311. A message moved from one rule
  // to another changes two of these totals.
  EXPECT_EQ(state, 7u);
  EXPECT_EQ(resend, 3u);
  // conv.send is the one entry that comes from this catalogue; the other two are safety messages.
  EXPECT_EQ(resent,
            (std::vector<std::string_view>{"safety.acceptTerms", "safety.report", "conv.send"}));
  EXPECT_EQ(drop, 4u);
  EXPECT_EQ(none, 297u);
}

// A message paired with the exact frame it must produce. The same pair serves both directions: the
// message is encoded and compared, then the frame is decoded and compared.
struct AccountGolden {
  const char* name;
  // AnyMessage lets messages of different classes share one list.
  AnyMessage msg;
  // An owning string, because some rows build their text at run time with rep().
  std::string frameHex;
};

// Every frame text starts with a 12-byte header: family, type, two zero bytes, the body length as
// a little-endian 32-bit number and four zero bytes. For admin.rsp the length is 7: four for
// `rid`, one for the string's count and two for its text. Bars and spaces only separate fields for
// the reader. When a field is added to a message, both its bytes and the length in the header have
// to change.
std::vector<AccountGolden> accountGoldens() {
  std::vector<AccountGolden> g;
  // admin
  g.push_back({"admin.rsp", AdminRsp{{.rid = 3, .body = s("{}")}},
               "0701 0000 07000000 00000000 | 03000000 | 02 7b7d"});
  // The body has no `rid`, since this is an event and not an answer. The field left unset is still
  // written, as a zero count, which gives 2 + 1 = 3 bytes.
  g.push_back(
      {"admin.event", AdminEvent{{.name = s("x")}}, "0746 0000 03000000 00000000 | 01 78 | 00"});
  // The three flags take a full byte each and are not packed into bits: 4 + 1 + 1 + 1 = 7.
  g.push_back(
      {"admin.notifyPrefsPut",
       AdminNotifyPrefsPut{{.rid = 4, .calls = true, .missedCalls = false, .messages = true}},
       "0753 0000 07000000 00000000 | 04000000 | 01 | 00 | 01"});
  // Enumerations travel as one byte, so voip and production are both 01 here. The values are part
  // of the wire format, and reordering the enumerators would break this row.
  g.push_back(
      {"admin.pushRegister",
       AdminPushRegister{
           {.rid = 7, .kind = PushKind::voip, .env = PushEnv::production, .token = s("tk")}},
       "0756 0000 09000000 00000000 | 07000000 | 01 | 01 | 02 746b"});
  // Same start as the register message but without `env`, so the token follows the kind directly.
  // It also fixes fcm as 2.
  g.push_back({"admin.pushUnregister",
               AdminPushUnregister{{.rid = 8, .kind = PushKind::fcm, .token = s("t")}},
               "0757 0000 07000000 00000000 | 08000000 | 02 | 01 74"});
  // A message with optional fields starts with a presence bitmap, ahead of `rid`. Here 09 sets bit
  // 0 for `value1` and bit 3 for `value2`, while the two absent texts take no bytes at all.
  // `value1` is 64 bits wide and `value2` 32, so the body is 1 + 4 + 8 + 1 + 4 = 18, or 0x12.
  g.push_back({"admin.traceSet with value1 and value2",
               AdminTraceSet{{.rid = 1, .value1 = 0x0102, .flag = true, .value2 = 5}},
               "0744 0000 12000000 00000000 | 09 | 01000000 | 0201000000000000 | 01 | 05000000"});
  // An empty text that is present differs from an absent one: bits 1 and 2 are set (06) and each
  // text is written as a zero count. Dropping empty texts on encoding would lose that difference.
  g.push_back({"admin.traceSet with two empty texts",
               AdminTraceSet{{.rid = 1, .text1 = s(""), .text2 = s(""), .flag = false}},
               "0744 0000 08000000 00000000 | 06 | 01000000 | 00 | 00 | 00"});
  // Bits 0 and 2 are set and bit 1 is clear, so the optional field between `text1` and `items` is
  // skipped. A list is its element count followed by the elements, so one string "b" becomes 01 01
  // 62.
  g.push_back(
      {"admin.secretsPut with text1 and items",
       AdminSecretsPut{
           {.rid = 2, .serverId = s("s"), .text1 = s("a"), .items = List<ProtoStr>{s("b")}}},
       "0716 0000 0c000000 00000000 | 05 | 02000000 | 01 73 | 01 61 | 01 01 62"});
  // The bitmap is written even when no optional field is set. `body` is not optional and so
  // appears as a zero count.
  g.push_back({"admin.quotasPut without serverId",
               AdminQuotasPut{{.rid = 1, .body = s(""), .flag = true}},
               "0755 0000 07000000 00000000 | 00 | 01000000 | 00 | 01"});
  // 05 marks the first and third optional values. `value3` follows `value1` directly, with no gap
  // where `value2` would be, so a reader must use the bitmap to know which number it is looking
  // at.
  g.push_back({"admin.modRestrict with value1 and value3",
               AdminModRestrict{{.rid = 1,
                                 .serverId = s("s"),
                                 .userId = s("u"),
                                 .text = s(""),
                                 .value1 = 1,
                                 .value3 = 3}},
               "075b 0000 12000000 00000000 | 05 | 01000000 | 01 73 | 01 75 | 00 | 01000000 |"
               " 03000000"});
  // `count` is 16 bits, little-endian: 513 is 0x0201 and is written 01 02. Two different bytes are
  // used so that a swapped order shows.
  g.push_back({"admin.modActions with count only",
               AdminModActions{{.rid = 1, .serverId = s("s"), .count = 513}},
               "0764 0000 09000000 00000000 | 02 | 01000000 | 01 73 | 0102"});
  // No bitmap here: both strings are plain fields, and unset ones are written as zero counts,
  // giving 4 + 1 + 1 = 6.
  g.push_back({"admin.changePassword empty", AdminChangePassword{{.rid = 1}},
               "070c 0000 06000000 00000000 | 01000000 | 00 | 00"});
  // conv
  g.push_back({"conv.sync after an event",
               ConvSync{{.rid = 1, .convId = s("c"), .limit = 100, .after = 9}},
               "0a02 0000 11000000 00000000 | 01 | 01000000 | 01 63 | 6400 | 0900000000000000"});
  // The payload is counted raw bytes and has the same form as a string on the wire: a count of 2,
  // then 68 69.
  g.push_back({"conv.send",
               ConvSend{{.rid = 2, .convId = s("c"), .clientMsgId = s("m"), .payload = b("hi")}},
               "0a05 0000 0b000000 00000000 | 02000000 | 01 63 | 01 6d | 02 6869"});
  // The nested message has a bitmap of its own, placed after `convId`. Its bit 0 announces `kind`,
  // the last byte. `kind` is optional, so the row uses a typed uint8_t{2}. The body is 2 for
  // `convId` plus 23 for the stored message, or 0x19.
  g.push_back(
      {"conv.newMessage, a system notice",
       ConvNewMessage{
           {.convId = s("c"),
            .message = StoredMsg{.id = 5, .senderId = s("u"), .sentAt = 0x10, .kind = uint8_t{2}}}},
       "0a07 0000 19000000 00000000 | 01 63 | 01 | 0500000000000000 | 01 75 | 00 | 00 |"
       " 1000000000000000 | 00 | 02"});
  // Neither the edit time nor a payload is set, so the update's bitmap is 00 and only its fixed
  // part follows: two 64-bit ids and the deleted flag, 1 + 8 + 8 + 1 = 18 bytes.
  g.push_back({"conv.messageDeleted",
               ConvMessageDeleted{{.convId = s("c"),
                                   .update = MsgUpdate{.id = 5, .modEventId = 6, .deleted = true}}},
               "0a14 0000 14000000 00000000 | 01 63 | 00 | 0500000000000000 | 0600000000000000 |"
               " 01"});
  // Each list element carries its own bitmap, so elements of one list can differ in length. The
  // first has an end time and takes 12 bytes, the second has none and takes 4; with `rid` and the
  // list count that is 4 + 1 + 12 + 4 = 21, or 0x15.
  g.push_back({"conv.setMute, one with an end",
               ConvSetMute{{.rid = 1,
                            .mutes = {ConvMute{.convId = s("c"), .muted = true, .until = 7},
                                      ConvMute{.convId = s("d"), .muted = false}}}},
               "0a30 0000 15000000 00000000 | 01000000 | 02 | 01 01 63 01 0700000000000000 |"
               " 00 01 64 00"});
  // Friend has no bitmap: its fields are written whether set or not, which is why eight zero bytes
  // and a zero byte follow the presence. The last byte is the message's own `removed` flag.
  // `friend_` ends in an underscore because friend is a C++ keyword.
  g.push_back(
      {"conv.friend",
       ConvFriend{{.friend_ = Friend{.userId = s("u"), .name = s("n"), .state = 1, .presence = 2},
                   .removed = false}},
       "0a0d 0000 10000000 00000000 | 01 75 | 01 6e | 01 | 02 | 0000000000000000 | 00 |"
       " 00"});
  // The leading 01 is the group's bitmap and announces `members`. `memberCount` (01 00) and the
  // list's own count (01) are separate fields, and the list may be absent while the number is
  // still sent. The member is 01 6f, an empty string as 00, and role 02.
  g.push_back({"conv.groupChanged with its members",
               ConvGroupChanged{{.group = GroupInfo{.groupId = s("g"),
                                                    .ownerId = s("o"),
                                                    .role = 2,
                                                    .memberCount = 1,
                                                    .members = List<GroupMember>{GroupMember{
                                                        .userId = s("o"), .role = 2}}}}},
               "0a1e 0000 18000000 00000000 | 01 | 01 67 | 00 | 01 6f | 02 | 0000000000000000 |"
               " 0100 | 01 01 6f 00 02 | 0000"});
  // A single byte without `rid`, in line with its catalogue row, which gives it kind `none`.
  g.push_back({"conv.setPresence away", ConvSetPresence{{.presence = 2}},
               "0a0e 0000 01000000 00000000 | 02"});
  // Bit 1 alone is set, so `endsAt` is appended after the fixed part. The key is written as 32
  // bare bytes with no count, and 45 seconds is a 16-bit 2d 00. The total is 4 for `rid` plus 61
  // for the call, or 0x41.
  g.push_back({"conv.call with endsAt",
               ConvCall{{.rid = 1,
                         .call = CallInfo{.callId = s("k"),
                                          .callKey = filled(32, '\xaa'),
                                          .startedAt = 1,
                                          .ringSeconds = 45,
                                          .video = true,
                                          .endsAt = 9}}},
               "0a26 0000 41000000 00000000 | 01000000 | 02 | 01 6b | 00 00 00 00 00 00 | " +
                   rep("aa", 32) + " | 0100000000000000 | 2d00 | 01 | 00 | 0900000000000000"});
  // `publicKey` and `proof` have fixed sizes of 32 and 64 bytes and carry no count, so the body is
  // 4 + 2 + 32 + 64 = 102, or 0x66. Different fill bytes make a swap of the two fields visible.
  g.push_back({"conv.leanKeySet",
               ConvLeanKeySet{{.rid = 1,
                               .clientId = s("c"),
                               .publicKey = filled(32, '\x11'),
                               .proof = filled(64, '\x22')}},
               "0a28 0000 66000000 00000000 | 01000000 | 01 63 | " + rep("11", 32) + " | " +
                   rep("22", 64)});
  // game
  g.push_back({"game.ended completed", GameEnded{{.sessionId = s("s"), .convId = s("c"), .end = 7}},
               "0b0b 0000 05000000 00000000 | 01 73 | 01 63 | 07"});
  // An optional field keeps its declared place in the body: `winner` stands between `view` and
  // `finished`, not at the end. `view` is required, so its empty text is still written as 00.
  g.push_back({"game.commit with a winner",
               GameCommit{{.rid = 1,
                           .sessionId = s("s"),
                           .leaseEpoch = 2,
                           .seq = 3,
                           .state = s("{}"),
                           .view = s(""),
                           .winner = s("w"),
                           .finished = true}},
               "0b06 0000 1c000000 00000000 | 02 | 01000000 | 01 73 | 02000000 |"
               " 0300000000000000 | 02 7b7d | 00 | 01 77 | 01 | 00 | 00"});
  // The bitmap belongs to the session, since the message adds none. 14 sets bits 2 and 4, for
  // `state` and `value19`. The 64-bit zero between them is a plain field that is written in any
  // case, so the two optional parts are not adjacent.
  g.push_back({"game.state with state and value19",
               GameState{{.session = GameSession{.status = 1,
                                                 .seq = 4,
                                                 .leaseEpoch = 1,
                                                 .state = s("{}"),
                                                 .value19 = uint8_t{5}}}},
               "0b0a 0000 24000000 00000000 | 14 | 00 00 00 00 00 | 01 | 0400000000000000 |"
               " 01000000 | 00 | 00 00 00 00 | 02 7b7d | 0000000000000000 | 05"});
  // doc
  g.push_back({"doc.get since version 0",
               DocGet{{.rid = 1, .namespace_ = s("chat"), .sinceVersion = 0}},
               "0c01 0000 12000000 00000000 | 02 | 01000000 | 04 63686174 | 0000000000000000"});
  // A deletion still carries a value, the JSON text null as four ordinary characters. The
  // operation takes 2 + 1 + 5 + 8 = 16 bytes, the same size that the length test expects.
  g.push_back(
      {"doc.patch deleting a key",
       DocPatch{{.rid = 2,
                 .namespace_ = s("chat"),
                 .ops = {DocPatchOp{.key = s("k"), .op = 2, .value = s("null"), .stamp = 3}}}},
       "0c03 0000 1a000000 00000000 | 02000000 | 04 63686174 | 01 | 01 6b | 02 |"
       " 04 6e756c6c | 0300000000000000"});
  // The message and its entry each have a version: the first follows the namespace and the second
  // follows the entry's `stamp`. The unset deleted flag closes the entry as 00.
  g.push_back({"doc.changed",
               DocChanged{{.namespace_ = s("g"),
                           .version = 5,
                           .entries = {DocEntry{
                               .key = s("k"), .value = s("1"), .stamp = 6, .version = 5}}}},
               "0c05 0000 20000000 00000000 | 01 67 | 0500000000000000 | 01 | 01 6b | 01 31 |"
               " 0600000000000000 | 0500000000000000 | 00"});
  // The trace names in this list are what identifies a failing row, so each should say which
  // variant of the message it covers.
  return g;
}

// Works from the one list in both directions, so encoder and decoder are each held to the written
// bytes and not merely to each other. Two matching mistakes would pass a plain round trip but fail
// here.
TEST(AccountFamilies, EncodesAndDecodesAsLaidOut) {
  for (const auto& g : accountGoldens()) {
    SCOPED_TRACE(g.name);
    // The expected text goes through bytes and back to hex, which removes its bars and spaces, and
    // a mismatch is then printed as readable digits.
    EXPECT_EQ(toHex(encodeFrame(*g.msg, 0)), toHex(testing::unhex(g.frameHex)));
    // Decoding starts from the written text and not from the encoder's output, so a fault in one
    // direction does not hide the other.
    const Bytes received = hexBytes(g.frameHex);
    int count = 0;
    for (const Frame& f : frames(received)) {
      // The family and type bytes in the header choose the class to read, so this also exercises
      // the dispatch.
      EXPECT_TRUE(parseFrame(f) == g.msg);
      ++count;
    }
    // The loop would also pass if it never ran, so the count is needed. It catches a header length
    // that is wrong as well, since the bytes must form exactly one frame.
    EXPECT_EQ(count, 1);
  }
}

// Message bodies ignore presence bits above their optional fields; body
// types refuse them. Enumerations are checked, plain code bytes are not.
TEST(AccountFamilies, ReadFailures) {
  // The cases call the message parsers directly, so their bytes are bodies without a frame header.
  // Counts of 128 and above take two bytes, seven bits each with the low part first: fb 01 is 0x7b
  // + 1 * 128 = 251, and f5 03 is 0x75 + 3 * 128 = 501. Each such case is one above the limit
  // named in its error.
  const struct {
    const char* name;
    // Held as a function so that the parse runs only inside protoError, where its failure can be
    // turned into text.
    std::function<void()> parse;
    const char* error;
  } cases[] = {
      {"push kind 3", [] { AdminPushRegister::parse(hexBytes("01000000 03 00 00")); },
       "badEnum:PushKind:3"},
      {"push env 2", [] { AdminPushRegister::parse(hexBytes("01000000 00 02 00")); },
       "badEnum:PushEnv:2"},
      {"missedCalls byte 2", [] { AdminNotifyPrefsPut::parse(hexBytes("01000000 01 02 01")); },
       "badBool:2"},
      {"notifyPrefsGet of 3 bytes", [] { AdminNotifyPrefsGet::parse(hexBytes("010000")); },
       "truncated"},
      {"twofaDisable without code", [] { AdminTwofaDisable::parse(hexBytes("01000000 01 70")); },
       "truncated"},
      {"admin.event name of 33 bytes",
       [] { AdminEvent::parse(hexBytes("21" + rep("61", 33) + "00")); }, "tooLong:33:32"},
      {"StoredMsg bitmap 0x08",
       [] {
         // The first 00 is an empty `convId`; the refused bitmap is the second byte. The rest is a
         // complete fixed part, so the bitmap is the only thing wrong with the body.
         ConvNewMessage::parse(
             hexBytes("00 | 08 | 0000000000000000 | 00 00 00 | "
                      "0000000000000000 | 00"));
       },
       "badBitmap"},
      {"ConvMute bitmap 0x02", [] { ConvSetMute::parse(hexBytes("01000000 | 01 | 02 00 00")); },
       "badBitmap"},
      {"GroupInfo bitmap 0x02",
       [] {
         // 02 is the very first byte, because the message has no bitmap of its own and the group's
         // comes first. Bit 0 stands for the members, and bit 1 is refused.
         ConvGroupChanged::parse(hexBytes("02 | 00 00 00 | 00 | 0000000000000000 | 0000 | 0000"));
       },
       "badBitmap"},
      {"CallInfo bitmap 0x04",
       [] {
         // The bitmap follows `rid`. Bit 1 is `endsAt`, as the encoding row for conv.call shows,
         // and bit 2 is the one refused here.
         ConvCall::parse(hexBytes("01000000 | 04 | 00 00 00 00 00 00 00 | " + rep("00", 32) +
                                  " | 0000000000000000 | 0000 | 00 | 00"));
       },
       "badBitmap"},
      {"CallInfo with 17 keys",
       [] {
         // The final byte is the count, 0x11 = 17. No keys follow it, yet the error is tooLong and
         // not truncated, so the limit has to be checked before any element is read.
         ConvCall::parse(hexBytes("01000000 | 00 | 00 00 00 00 00 00 00 | " + rep("00", 32) +
                                  " | 0000000000000000 | 0000 | 00 | 11"));
       },
       "tooLong:17:16"},
      {"member page of 251",
       [] { ConvGroupMemberPage::parse(hexBytes("01000000 00 00000000 00000000 fb01")); },
       "tooLong:251:250"},
      {"GameSession bitmap 0x20",
       [] {
         // Bit 4 is `value19` and 0x20 is the bit above it. The fixed part that follows is
         // complete, at 31 bytes after the bitmap.
         GameState::parse(
             hexBytes("20 | 00 00 00 00 00 | 00 | 0000000000000000 | 00000000 | 00 |"
                      " 00 00 00 00 | 0000000000000000"));
       },
       "badBitmap"},
      {"doc.entries of 501",
       [] { DocEntries::parse(hexBytes("01000000 00 0000000000000000 f503")); }, "tooLong:501:500"},
      {"doc.changed of 51", [] { DocChanged::parse(hexBytes("00 0000000000000000 33")); },
       "tooLong:51:50"},
      {"DocEntry deleted byte 2",
       [] {
         // The count announces one entry, and the entry is well formed up to its last byte. A flag
         // must be 00 or 01, so 02 is refused instead of being taken as true.
         DocChanged::parse(
             hexBytes("00 0000000000000000 01 | 00 00 0000000000000000 0000000000000000 02"));
       },
       "badBool:2"},
  };
  // All cases run even after one fails, and the trace gives the name of the row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The code and its arguments are compared as one text. For a length error these are the length
    // found and then the limit, as in tooLong:17:16.
    EXPECT_EQ(protoError(c.parse), c.error);
  }
}

// Counterpart of the badBitmap cases above: the same kind of stray bit is accepted when it stands
// in a message's own bitmap. The result must equal a message in which only the known fields are
// set, so the bit neither consumes bytes nor leaves a trace.
TEST(AccountFamilies, MessageBodiesIgnoreUnknownPresenceBits) {
  // Bit 2 is set but only `rid` follows. Reading a field for it would run past the end of the
  // body.
  EXPECT_EQ(AdminInstancePatch::parse(hexBytes("04 01000000")), AdminInstancePatch({.rid = 1}));
  EXPECT_EQ(AdminModWarn::parse(hexBytes("02 01000000 00 00 00")), AdminModWarn({.rid = 1}));
  // ff is accepted as a command, because it is a plain code byte and not a checked enumeration.
  EXPECT_EQ(AdminPresenceCommand::parse(hexBytes("10 01000000 00 ff")),
            AdminPresenceCommand({.rid = 1, .command = 255}));
  EXPECT_EQ(DocGet::parse(hexBytes("04 01000000 00")), DocGet({.rid = 1}));
  // Bit 1 of "conv.page" is no field: `updates` (bit 0) still follows `headSeq`.
  const auto page = ConvPage::parse(hexBytes("03 01000000 00 00 01 0900000000000000 00"));
  // A correct `headSeq` shows that the unknown bit did not shift the fields before it.
  EXPECT_EQ(page.headSeq, 9u);
  // Fatal on failure, since the next line reads through the optional. The list is present but
  // empty, which is a different result from an absent one.
  ASSERT_TRUE(page.updates.has_value());
  EXPECT_TRUE(page.updates->empty());
  const auto event =
      ConvCallEventG::parse(hexBytes("03 | 0e | 00 | 00 00 00 00 00 00 00 | " + rep("00", 32) +
                                     " | 0000000000000000 | 0000 | 00 | 00 | 00 | 00 | 00 | 00 | "
                                     "0000000000000000 | 01 76"));
  // The raw byte 0e is kept as 14 although it has no name of its own: callEventKind(14) gives
  // `unknown`. Reading therefore does not fail on a kind that the mapping does not know.
  EXPECT_EQ(event.kind, 14);
  // `value4` is the last field, 01 76, so it is read correctly only if all the bytes before it
  // were consumed in the right amounts.
  ASSERT_TRUE(event.value4.has_value());
  EXPECT_EQ(event.value4->text(), "v");
  // Bit 3 is the stray one; bit 1 would have announced `winner`. The zero bytes after `rid` are
  // the plain fields in their unset state.
  EXPECT_EQ(GameCommit::parse(hexBytes("08 01000000 00 00000000 0000000000000000 00 00 00 00 00")),
            GameCommit({.rid = 1}));
}

// Each body type's length is its fixed part plus the counts of its empty
// strings, byte fields and lists.
TEST(AccountFamilies, EmptyBodyTypeLengths) {
  // Bitmap 1, id 8, sender 1, two empty fields 2, time 8 and one more empty field 1, which makes
  // 21.
  EXPECT_EQ(StoredMsg{}.bodyLength(), 21u);
  EXPECT_EQ(MsgUpdate{}.bodyLength(), 18u);
  // The 18 bytes of the empty update, plus 8 for the edit time and 4 for the payload's count and
  // three bytes. Optional fields add to the length only when they are set.
  EXPECT_EQ((MsgUpdate{.editedAt = 1, .payload = b("abc")}).bodyLength(), 30u);
  EXPECT_EQ(Friend{}.bodyLength(), 13u);
  EXPECT_EQ(ConvUnread{}.bodyLength(), 30u);
  // The key is filled to its fixed 32 bytes, which are part of the 52: the other 20 are the
  // bitmap, the empty fields, the 64-bit start, the 16-bit ring time and the flags.
  EXPECT_EQ(CallInfo{.callKey = filled(32, 0)}.bodyLength(), 52u);
  EXPECT_EQ(GameSession{}.bodyLength(), 32u);
  EXPECT_EQ((DocPatchOp{.key = s("k"), .op = 2, .value = s("null")}).bodyLength(), 16u);
  // 4 for `rid`, 1 + 10 for the client id, then 32 and 64 without counts: 111.
  EXPECT_EQ(ConvLeanKeySet(
                {.clientId = s("0123456789"), .publicKey = filled(32, 0), .proof = filled(64, 0)})
                .bodyLength(),
            111u);
  // A text of 152 bytes needs a two-byte count, so the length is 4 + 1 + 1 + 2 + 152 = 160. With a
  // one-byte count it would be 159, which makes this the row that covers the longer form.
  EXPECT_EQ(AdminPushRegister({.token = ProtoStr::of(std::string(152, 't'))}).bodyLength(), 160u);
}

// The named values run from 0 without a break in meaning at the upper end: 13 is the last named
// event and 7 the last named game end. The next byte, and the highest one, must map to `unknown`
// and not to an enumerator that does not exist.
TEST(AccountFamilies, CodeBytesMapToTheClientsNames) {
  EXPECT_EQ(callEventKind(0), CallEventKind::ringing);
  EXPECT_EQ(callEventKind(13), CallEventKind::movedElsewhere);
  EXPECT_EQ(callEventKind(14), CallEventKind::unknown);
  EXPECT_EQ(callEventKind(255), CallEventKind::unknown);
  EXPECT_EQ(gameServerEnd(7), GameServerEnd::completed);
  EXPECT_EQ(gameServerEnd(8), GameServerEnd::unknown);
}

// Each field is judged on its own: a real JSON boolean is taken, and anything else leaves that
// field's fallback. Text that is not an object, or not JSON at all, gives the whole fallback.
TEST(AccountFamilies, NotifyPrefsJson) {
  // The fields are mixed on purpose of coverage: with `missedCalls` true, a 0 read as false would
  // show, and with `calls` false, a "yes" read as true would show.
  const NotifyPrefs fallback{.calls = false, .missedCalls = true, .messages = false};
  const struct {
    const char* body;
    NotifyPrefs want;
  } cases[] = {
      {R"({"calls":true,"missedCalls":false,"messages":true})", {true, false, true}},
      {R"({"calls":true})", {true, true, false}},
      {R"({"calls":"yes","missedCalls":0,"messages":null})", fallback},
      {R"([true,false,true])", fallback},
      {"not json", fallback},
      {"", fallback},
  };
  // The second row mixes both sources: `calls` is taken from the text as true, while the missing
  // fields keep true and false from the fallback.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(notifyPrefsFromJson(c.body, fallback), c.want);
  }
  // These values are the opposite of the fallback in every field, so a key lost or misspelled in
  // either direction makes the round trip fail.
  const NotifyPrefs prefs{.calls = true, .missedCalls = false, .messages = true};
  EXPECT_EQ(notifyPrefsFromJson(notifyPrefsToJson(prefs), fallback), prefs);
}

// JSON in string fields is carried as the exact text, never re-encoded.
TEST(AccountFamilies, JsonTextStaysText) {
  // Chosen so that parsing and printing it again would be likely to change it: spaces inside the
  // braces, a line break, keys out of alphabetical order and a two-byte UTF-8 character.
  const std::string setup = "{ \"b\": 1,\n \"a\": \"\xc3\xa9\" }";
  // `state` is not valid JSON at all, so a decoder that tried to check or parse the field would
  // fail here.
  const GameOpen open({.rid = 1, .setup = ProtoStr::of(setup), .state = s("not json")});
  const auto wire = encodeFrame(open, 0);
  const Bytes received = Bytes::copyOf(wire);
  for (const Frame& f : frames(received)) {
    const AnyMessage back = parseFrame(f);
    // The cast is unchecked and relies on the frame holding a GameOpen, which is the message
    // encoded above. Parsing a different message here would need a different class.
    const auto& msg = static_cast<const GameOpen&>(*back);
    // Compared byte for byte, so a change in spacing or key order alone is a failure.
    EXPECT_EQ(msg.setup.text(), setup);
    EXPECT_EQ(msg.state.text(), "not json");
  }
}

}  // namespace
}  // namespace qv::proto
