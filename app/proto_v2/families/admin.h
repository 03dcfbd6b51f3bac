// Family admin: server administration requests, their one reply and the
// server's admin event. Every request carries `rid` first and is answered
// with "admin.rsp" (or "sys.error") for the same id.
#pragma once

#include <string>
#include <string_view>

#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_ADMIN_MESSAGES(M) QV_ADMIN_MESSAGES_A(M) QV_ADMIN_MESSAGES_B(M)

// In two halves, defined in two source files to keep each quick to build.
#define QV_ADMIN_MESSAGES_A(M)                                                                    \
  M(1, AdminRsp, "admin.rsp", s2c, rsp, plain, none)                                              \
  M(2, AdminInstanceGet, "admin.instanceGet", c2s, req, plain, none)                              \
  M(3, AdminInstancePatch, "admin.instancePatch", c2s, req, plain, none)                          \
  M(4, AdminDefaultServer, "admin.defaultServer", c2s, req, plain, none)                          \
  M(5, AdminMailGet, "admin.mailGet", c2s, req, plain, none)                                      \
  M(6, AdminMailPut, "admin.mailPut", c2s, req, plain, none)                                      \
  M(7, AdminMailTest, "admin.mailTest", c2s, req, plain, none)                                    \
  M(8, AdminAdminPasswordGet, "admin.adminPasswordGet", c2s, req, plain, none)                    \
  M(9, AdminAdminPasswordSet, "admin.adminPasswordSet", c2s, req, plain, none)                    \
  M(10, AdminAdminPasswordReset, "admin.adminPasswordReset", c2s, req, plain, none)               \
  M(11, AdminMe, "admin.me", c2s, req, plain, none)                                               \
  M(12, AdminChangePassword, "admin.changePassword", c2s, req, plain, none)                       \
  M(13, AdminServersList, "admin.serversList", c2s, req, plain, none)                             \
  M(14, AdminServersCheckName, "admin.serversCheckName", c2s, req, plain, none)                   \
  M(15, AdminServersCreate, "admin.serversCreate", c2s, req, plain, none)                         \
  M(16, AdminServersGet, "admin.serversGet", c2s, req, plain, none)                               \
  M(17, AdminServersPatch, "admin.serversPatch", c2s, req, plain, none)                           \
  M(18, AdminServersDelete, "admin.serversDelete", c2s, req, plain, none)                         \
  M(19, AdminServersRotateSecret, "admin.serversRotateSecret", c2s, req, plain, none)             \
  M(20, AdminServersHostToken, "admin.serversHostToken", c2s, req, plain, none)                   \
  M(21, AdminSecretsGet, "admin.secretsGet", c2s, req, plain, none)                               \
  M(22, AdminSecretsPut, "admin.secretsPut", c2s, req, plain, none)                               \
  M(23, AdminInvitesList, "admin.invitesList", c2s, req, plain, none)                             \
  M(24, AdminInvitesCreate, "admin.invitesCreate", c2s, req, plain, none)                         \
  M(25, AdminInvitesRevoke, "admin.invitesRevoke", c2s, req, plain, none)                         \
  M(26, AdminMembersList, "admin.membersList", c2s, req, plain, none)                             \
  M(27, AdminMembersKick, "admin.membersKick", c2s, req, plain, none)                             \
  M(28, AdminMembersBan, "admin.membersBan", c2s, req, plain, none)                               \
  M(29, AdminMembersUnban, "admin.membersUnban", c2s, req, plain, none)                           \
  M(30, AdminMembersRevokeAll, "admin.membersRevokeAll", c2s, req, plain, none)                   \
  M(31, AdminPerformersList, "admin.performersList", c2s, req, plain, none)                       \
  M(32, AdminPerformersGet, "admin.performersGet", c2s, req, plain, none)                         \
  M(33, AdminPerformersCreate, "admin.performersCreate", c2s, req, plain, none)                   \
  M(34, AdminPerformersPatch, "admin.performersPatch", c2s, req, plain, none)                     \
  M(35, AdminPerformersDelete, "admin.performersDelete", c2s, req, plain, none)                   \
  M(36, AdminPerformerSettingsGet, "admin.performerSettingsGet", c2s, req, plain, none)           \
  M(37, AdminPerformerSettingsPut, "admin.performerSettingsPut", c2s, req, plain, none)           \
  M(38, AdminPerformerInviteCreate, "admin.performerInviteCreate", c2s, req, plain, none)         \
  M(39, AdminPerformerInviteRevoke, "admin.performerInviteRevoke", c2s, req, plain, none)         \
  M(40, AdminPerformerCredentialRevoke, "admin.performerCredentialRevoke", c2s, req, plain, none) \
  M(41, AdminPerformerRotate, "admin.performerRotate", c2s, req, plain, none)                     \
  M(42, AdminStudioDefaultsGet, "admin.studioDefaultsGet", c2s, req, plain, none)                 \
  M(43, AdminStudioDefaultsPut, "admin.studioDefaultsPut", c2s, req, plain, none)                 \
  M(44, AdminStudioPublicGet, "admin.studioPublicGet", c2s, req, plain, none)                     \
  M(45, AdminStudioPublicPut, "admin.studioPublicPut", c2s, req, plain, none)                     \
  M(46, AdminStudioConsoleLink, "admin.studioConsoleLink", c2s, req, plain, none)                 \
  M(47, AdminPerformerSession, "admin.performerSession", c2s, req, plain, none)                   \
  M(48, AdminPerformerSettingsSelfPut, "admin.performerSettingsSelfPut", c2s, req, plain, none)   \
  M(49, AdminReportsList, "admin.reportsList", c2s, req, plain, none)                             \
  M(50, AdminReportsGet, "admin.reportsGet", c2s, req, plain, none)                               \
  M(51, AdminReportsBan, "admin.reportsBan", c2s, req, plain, none)                               \
  M(52, AdminReportsDismiss, "admin.reportsDismiss", c2s, req, plain, none)

// Continues the numbering of the first half at 53, so a number must be unique across both halves.
// Apart from AdminEvent, number 70, which the server sends as an event, the rows here are client
// requests. A new message takes the next number, 104, at the end of this list and needs a
// QV_PROTO_MESSAGE line with the same class name below. Do not renumber existing rows: peers built
// with the old numbers would take one message for another. This half is not covered by admin.cpp,
// which expands QV_ADMIN_MESSAGES_A.
#define QV_ADMIN_MESSAGES_B(M)                                                                 \
  M(53, AdminReportsRetry, "admin.reportsRetry", c2s, req, plain, none)                        \
  M(54, AdminTlsStatus, "admin.tlsStatus", c2s, req, plain, none)                              \
  M(55, AdminTlsRetry, "admin.tlsRetry", c2s, req, plain, none)                                \
  M(56, AdminSecurityGet, "admin.securityGet", c2s, req, plain, none)                          \
  M(57, AdminSecurityEmailPut, "admin.securityEmailPut", c2s, req, plain, none)                \
  M(58, AdminTwofaStatus, "admin.twofaStatus", c2s, req, plain, none)                          \
  M(59, AdminTwofaSkip, "admin.twofaSkip", c2s, req, plain, none)                              \
  M(60, AdminTwofaSetupBegin, "admin.twofaSetupBegin", c2s, req, plain, none)                  \
  M(61, AdminTwofaSetupConfirm, "admin.twofaSetupConfirm", c2s, req, plain, none)              \
  M(62, AdminTwofaSetupAck, "admin.twofaSetupAck", c2s, req, plain, none)                      \
  M(63, AdminTwofaDisable, "admin.twofaDisable", c2s, req, plain, none)                        \
  M(64, AdminTwofaRegenerate, "admin.twofaRegenerate", c2s, req, plain, none)                  \
  M(65, AdminTrustedList, "admin.trustedList", c2s, req, plain, none)                          \
  M(66, AdminTrustedRevoke, "admin.trustedRevoke", c2s, req, plain, none)                      \
  M(67, AdminPresenceCommand, "admin.presenceCommand", c2s, req, plain, none)                  \
  M(68, AdminTraceSet, "admin.traceSet", c2s, req, plain, none)                                \
  M(69, AdminStats, "admin.stats", c2s, req, plain, none)                                      \
  M(70, AdminEvent, "admin.event", s2c, evt, plain, none)                                      \
  M(71, AdminStudioConfig, "admin.studioConfig", c2s, req, plain, none)                        \
  M(72, AdminTlsHostsList, "admin.tlsHostsList", c2s, req, plain, none)                        \
  M(73, AdminTlsHostAdd, "admin.tlsHostAdd", c2s, req, plain, none)                            \
  M(74, AdminTlsHostSetPrimary, "admin.tlsHostSetPrimary", c2s, req, plain, none)              \
  M(75, AdminTlsHostRemove, "admin.tlsHostRemove", c2s, req, plain, none)                      \
  M(76, AdminTlsHostCheck, "admin.tlsHostCheck", c2s, req, plain, none)                        \
  M(77, AdminCallRelayGet, "admin.callRelayGet", c2s, req, plain, none)                        \
  M(78, AdminCallRelayPut, "admin.callRelayPut", c2s, req, plain, none)                        \
  M(79, AdminCallRelayRotate, "admin.callRelayRotate", c2s, req, plain, none)                  \
  M(80, AdminPushGet, "admin.pushGet", c2s, req, plain, none)                                  \
  M(81, AdminPushPut, "admin.pushPut", c2s, req, plain, none)                                  \
  M(82, AdminNotifyPrefsGet, "admin.notifyPrefsGet", c2s, req, plain, none)                    \
  M(83, AdminNotifyPrefsPut, "admin.notifyPrefsPut", c2s, req, plain, none)                    \
  M(84, AdminQuotasGet, "admin.quotasGet", c2s, req, plain, none)                              \
  M(85, AdminQuotasPut, "admin.quotasPut", c2s, req, plain, none)                              \
  M(86, AdminPushRegister, "admin.pushRegister", c2s, req, plain, none)                        \
  M(87, AdminPushUnregister, "admin.pushUnregister", c2s, req, plain, none)                    \
  M(88, AdminModQueue, "admin.modQueue", c2s, req, plain, none)                                \
  M(89, AdminModUser, "admin.modUser", c2s, req, plain, none)                                  \
  M(90, AdminModWarn, "admin.modWarn", c2s, req, plain, none)                                  \
  M(91, AdminModRestrict, "admin.modRestrict", c2s, req, plain, none)                          \
  M(92, AdminModBan, "admin.modBan", c2s, req, plain, none)                                    \
  M(93, AdminModLift, "admin.modLift", c2s, req, plain, none)                                  \
  M(94, AdminModNotify, "admin.modNotify", c2s, req, plain, none)                              \
  M(95, AdminModAppeal, "admin.modAppeal", c2s, req, plain, none)                              \
  M(96, AdminModHold, "admin.modHold", c2s, req, plain, none)                                  \
  M(97, AdminModEvidenceClose, "admin.modEvidenceClose", c2s, req, plain, none)                \
  M(98, AdminModCaseGet, "admin.modCaseGet", c2s, req, plain, none)                            \
  M(99, AdminModCaseResolve, "admin.modCaseResolve", c2s, req, plain, none)                    \
  M(100, AdminModActions, "admin.modActions", c2s, req, plain, none)                           \
  M(101, AdminAdminPasswordSetChecked, "admin.adminPasswordSetChecked", c2s, req, plain, none) \
  M(102, AdminChatRetention, "admin.chatRetention", c2s, req, plain, none)                     \
  M(103, AdminChatRetentionRun, "admin.chatRetentionRun", c2s, req, plain, none)

// The lists from here to QV_ADMIN_SIFT are shared by several messages, so a field added to one
// changes each message that names it. To extend a single request, give it a list of its own
// instead. This one serves requests that need no argument, such as AdminMe, AdminStats and
// AdminTlsStatus. They have identical fields and are told apart by their type number, not by their
// content. The u32 rid can take values from 0 to 4294967295.
#define QV_ADMIN_RID(F) F(rid, u32)
// For requests that act on one server as a whole, such as AdminServersGet, AdminServersDelete and
// AdminMembersList. The serverId is not optional, so the sender must always supply one.
// AdminQuotasGet cannot use this list because its serverId is an opt field and may be absent.
// Requests with further arguments, such as AdminInvitesRevoke, repeat these two fields in their
// own lists, so a change here does not reach them and has to be made there as well.
#define QV_ADMIN_SID(F) F(rid, u32) F(serverId, str<64>)
// Shared by AdminMembersKick, AdminMembersBan and AdminMembersUnban, which name one member of one
// server. As the fields are the same, nothing but the message type separates a kick from a ban, so
// code that handles them together must keep the type. AdminMembersRevokeAll names no member and
// uses QV_ADMIN_SID. Note that memberId is declared str<64>, whereas the userId of the moderation
// requests is str<128>; the two fields are not declared alike.
#define QV_ADMIN_SMEM(F) F(rid, u32) F(serverId, str<64>) F(memberId, str<64>)
// Shared by AdminPerformersGet, AdminPerformersDelete, AdminPerformerSettingsGet and
// AdminPerformerRotate, which need nothing beyond the performer and its server. Requests that
// carry more, such as AdminPerformersPatch, AdminPerformerSettingsPut and
// AdminPerformerInviteRevoke, start with the same three fields but spell them out in their own
// lists. If the type of performerId changes, those lists must change too, or a get and a put for
// the same performer would no longer accept the same ids.
#define QV_ADMIN_SPERF(F) F(rid, u32) F(serverId, str<64>) F(performerId, str<64>)
// Used by AdminStudioDefaultsPut and AdminPerformerSettingsSelfPut. Neither names a server or a
// performer, in contrast to AdminPerformerSettingsPut, which carries both ids before its body; the
// receiver has to learn the target of a self put from somewhere other than the message. The body
// is required here, while AdminServersCreate and AdminServersPatch wrap theirs in opt and can
// leave it out. AdminMailPut has the same two fields in a separate list, so it can change
// independently.
#define QV_ADMIN_BODY(F) F(rid, u32) F(body, str<>)
// Shared by AdminReportsGet, AdminReportsBan and AdminReportsDismiss. The ban names the report and
// not the person, so the receiver must find out from the report whom it concerns.
// AdminReportsRetry does not fit this list: it carries a single id and no serverId.
// AdminReportsList does not either, since it asks for a set of reports and has an optional text
// and count in place of reportId.
#define QV_ADMIN_SREP(F) F(rid, u32) F(serverId, str<64>) F(reportId, str<64>)
// Shared by AdminModWarn and AdminModBan. The text is required, but flag is an opt<bool> and so
// has three states: absent, false and true. A receiver should not read absent as false without
// deciding that on purpose. The related requests differ in small ways and keep their own lists:
// AdminModNotify has no flag, AdminModLift makes the text optional and has two optional flags, and
// AdminModRestrict replaces the flag with three optional u32 values.
#define QV_ADMIN_SUTF(F) \
  F(rid, u32) F(serverId, str<64>) F(userId, str<128>) F(text, str<300>) F(flag, opt<bool>)
// Shared by AdminModAppeal and AdminModHold. It reverses the choice made in QV_ADMIN_SUTF: here
// the flag must be given, as true or false, and the text may be absent. The flag also comes before
// the text, so the two lists cannot be swapped even for requests that look alike.
// AdminModCaseResolve has this same shape with caseId in place of itemId, and
// AdminModEvidenceClose is this shape without the text.
#define QV_ADMIN_SIFT(F) \
  F(rid, u32) F(serverId, str<64>) F(itemId, str<64>) F(flag, bool) F(text, opt<str<300>>)

// One reply class answers the whole family, so the reply does not say which kind of request it
// belongs to. The sender has to remember what it asked under each rid in order to know how to read
// the body. For example, if rid 7 was an AdminNotifyPrefsGet, the reply with rid 7 has a body for
// notifyPrefsFromJson. Reusing a rid while its request is still open would make two replies
// impossible to tell apart. The fields equal those of QV_ADMIN_BODY, but the separate list keeps
// request changes away from the reply.
#define QV_ADMIN_RSP(F) F(rid, u32) F(body, str<>)
// From here on, each line ties a class from the tables above to its field list. The class name
// must match its table row; the type number comes from the table and not from the position here.
// Classes that share a list are still distinct types, so AnyMessage::as tells AdminMe from
// AdminStats. Numbered names such as text1 and value2 do not show their meaning, so check the
// receiver before using them. AdminEvent is the one class here without a rid, because it answers
// no request.
QV_PROTO_MESSAGE(AdminRsp, AdminMessage, QV_ADMIN_RSP)
QV_PROTO_MESSAGE(AdminInstanceGet, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_INSTANCE_PATCH(F) F(rid, u32) F(text1, opt<str<64>>) F(text2, opt<str<1024>>)
QV_PROTO_MESSAGE(AdminInstancePatch, AdminMessage, QV_ADMIN_INSTANCE_PATCH)
QV_PROTO_MESSAGE(AdminDefaultServer, AdminMessage, QV_ADMIN_RID)
QV_PROTO_MESSAGE(AdminMailGet, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_MAIL_PUT(F) F(rid, u32) F(body, str<>)
QV_PROTO_MESSAGE(AdminMailPut, AdminMessage, QV_ADMIN_MAIL_PUT)
#define QV_ADMIN_MAIL_TEST(F) F(rid, u32) F(email, opt<str<254>>)
QV_PROTO_MESSAGE(AdminMailTest, AdminMessage, QV_ADMIN_MAIL_TEST)
QV_PROTO_MESSAGE(AdminAdminPasswordGet, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_ADMIN_PASSWORD_SET(F) F(rid, u32) F(password, str<128>)
QV_PROTO_MESSAGE(AdminAdminPasswordSet, AdminMessage, QV_ADMIN_ADMIN_PASSWORD_SET)
QV_PROTO_MESSAGE(AdminAdminPasswordReset, AdminMessage, QV_ADMIN_RID)
QV_PROTO_MESSAGE(AdminMe, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_CHANGE_PASSWORD(F) F(rid, u32) F(password1, str<128>) F(password2, str<128>)
QV_PROTO_MESSAGE(AdminChangePassword, AdminMessage, QV_ADMIN_CHANGE_PASSWORD)
QV_PROTO_MESSAGE(AdminServersList, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_SERVERS_CHECK_NAME(F) F(rid, u32) F(name, str<256>)
QV_PROTO_MESSAGE(AdminServersCheckName, AdminMessage, QV_ADMIN_SERVERS_CHECK_NAME)
#define QV_ADMIN_SERVERS_CREATE(F) F(rid, u32) F(name, str<256>) F(body, opt<str<>>)
QV_PROTO_MESSAGE(AdminServersCreate, AdminMessage, QV_ADMIN_SERVERS_CREATE)
QV_PROTO_MESSAGE(AdminServersGet, AdminMessage, QV_ADMIN_SID)
#define QV_ADMIN_SERVERS_PATCH(F) \
  F(rid, u32) F(serverId, str<64>) F(name, opt<str<256>>) F(body, opt<str<>>)
QV_PROTO_MESSAGE(AdminServersPatch, AdminMessage, QV_ADMIN_SERVERS_PATCH)
QV_PROTO_MESSAGE(AdminServersDelete, AdminMessage, QV_ADMIN_SID)
QV_PROTO_MESSAGE(AdminServersRotateSecret, AdminMessage, QV_ADMIN_SID)
QV_PROTO_MESSAGE(AdminServersHostToken, AdminMessage, QV_ADMIN_SID)
QV_PROTO_MESSAGE(AdminSecretsGet, AdminMessage, QV_ADMIN_SID)
#define QV_ADMIN_SECRETS_PUT(F) \
  F(rid, u32)                   \
  F(serverId, str<64>)          \
  F(text1, opt<str<256>>) F(text2, opt<str<256>>) F(items, opt<list<2, str<32>>>)
QV_PROTO_MESSAGE(AdminSecretsPut, AdminMessage, QV_ADMIN_SECRETS_PUT)
QV_PROTO_MESSAGE(AdminInvitesList, AdminMessage, QV_ADMIN_SID)
#define QV_ADMIN_INVITES_CREATE(F) \
  F(rid, u32) F(serverId, str<64>) F(text, opt<str<64>>) F(value1, opt<u32>) F(value2, opt<u32>)
QV_PROTO_MESSAGE(AdminInvitesCreate, AdminMessage, QV_ADMIN_INVITES_CREATE)
#define QV_ADMIN_INVITES_REVOKE(F) F(rid, u32) F(serverId, str<64>) F(inviteId, str<64>)
QV_PROTO_MESSAGE(AdminInvitesRevoke, AdminMessage, QV_ADMIN_INVITES_REVOKE)
QV_PROTO_MESSAGE(AdminMembersList, AdminMessage, QV_ADMIN_SID)
QV_PROTO_MESSAGE(AdminMembersKick, AdminMessage, QV_ADMIN_SMEM)
QV_PROTO_MESSAGE(AdminMembersBan, AdminMessage, QV_ADMIN_SMEM)
QV_PROTO_MESSAGE(AdminMembersUnban, AdminMessage, QV_ADMIN_SMEM)
QV_PROTO_MESSAGE(AdminMembersRevokeAll, AdminMessage, QV_ADMIN_SID)
QV_PROTO_MESSAGE(AdminPerformersList, AdminMessage, QV_ADMIN_SID)
QV_PROTO_MESSAGE(AdminPerformersGet, AdminMessage, QV_ADMIN_SPERF)
#define QV_ADMIN_PERFORMERS_CREATE(F) \
  F(rid, u32) F(serverId, str<64>) F(text1, str<64>) F(text2, opt<str<64>>) F(flag, opt<bool>)
QV_PROTO_MESSAGE(AdminPerformersCreate, AdminMessage, QV_ADMIN_PERFORMERS_CREATE)
#define QV_ADMIN_PERFORMERS_PATCH(F) \
  F(rid, u32)                        \
  F(serverId, str<64>) F(performerId, str<64>) F(text1, opt<str<64>>) F(text2, opt<str<16>>)
QV_PROTO_MESSAGE(AdminPerformersPatch, AdminMessage, QV_ADMIN_PERFORMERS_PATCH)
QV_PROTO_MESSAGE(AdminPerformersDelete, AdminMessage, QV_ADMIN_SPERF)
QV_PROTO_MESSAGE(AdminPerformerSettingsGet, AdminMessage, QV_ADMIN_SPERF)
#define QV_ADMIN_PERFORMER_SETTINGS_PUT(F) \
  F(rid, u32) F(serverId, str<64>) F(performerId, str<64>) F(body, str<>)
QV_PROTO_MESSAGE(AdminPerformerSettingsPut, AdminMessage, QV_ADMIN_PERFORMER_SETTINGS_PUT)
#define QV_ADMIN_PERFORMER_INVITE_CREATE(F) \
  F(rid, u32) F(serverId, str<64>) F(performerId, str<64>) F(value1, opt<u32>) F(value2, opt<u32>)
QV_PROTO_MESSAGE(AdminPerformerInviteCreate, AdminMessage, QV_ADMIN_PERFORMER_INVITE_CREATE)
#define QV_ADMIN_PERFORMER_INVITE_REVOKE(F) \
  F(rid, u32) F(serverId, str<64>) F(performerId, str<64>) F(inviteId, str<64>)
QV_PROTO_MESSAGE(AdminPerformerInviteRevoke, AdminMessage, QV_ADMIN_PERFORMER_INVITE_REVOKE)
#define QV_ADMIN_PERFORMER_CREDENTIAL_REVOKE(F) \
  F(rid, u32) F(serverId, str<64>) F(performerId, str<64>) F(credentialId, str<64>)
QV_PROTO_MESSAGE(AdminPerformerCredentialRevoke, AdminMessage, QV_ADMIN_PERFORMER_CREDENTIAL_REVOKE)
QV_PROTO_MESSAGE(AdminPerformerRotate, AdminMessage, QV_ADMIN_SPERF)
QV_PROTO_MESSAGE(AdminStudioDefaultsGet, AdminMessage, QV_ADMIN_RID)
QV_PROTO_MESSAGE(AdminStudioDefaultsPut, AdminMessage, QV_ADMIN_BODY)
QV_PROTO_MESSAGE(AdminStudioPublicGet, AdminMessage, QV_ADMIN_SID)
#define QV_ADMIN_STUDIO_PUBLIC_PUT(F) F(rid, u32) F(serverId, str<64>) F(body, str<>)
QV_PROTO_MESSAGE(AdminStudioPublicPut, AdminMessage, QV_ADMIN_STUDIO_PUBLIC_PUT)
QV_PROTO_MESSAGE(AdminStudioConsoleLink, AdminMessage, QV_ADMIN_RID)
QV_PROTO_MESSAGE(AdminPerformerSession, AdminMessage, QV_ADMIN_RID)
QV_PROTO_MESSAGE(AdminPerformerSettingsSelfPut, AdminMessage, QV_ADMIN_BODY)
#define QV_ADMIN_REPORTS_LIST(F) \
  F(rid, u32) F(serverId, str<64>) F(text, opt<str<16>>) F(count, opt<u16>)
QV_PROTO_MESSAGE(AdminReportsList, AdminMessage, QV_ADMIN_REPORTS_LIST)
QV_PROTO_MESSAGE(AdminReportsGet, AdminMessage, QV_ADMIN_SREP)
QV_PROTO_MESSAGE(AdminReportsBan, AdminMessage, QV_ADMIN_SREP)
QV_PROTO_MESSAGE(AdminReportsDismiss, AdminMessage, QV_ADMIN_SREP)
#define QV_ADMIN_REPORTS_RETRY(F) F(rid, u32) F(id, str<64>)
QV_PROTO_MESSAGE(AdminReportsRetry, AdminMessage, QV_ADMIN_REPORTS_RETRY)
QV_PROTO_MESSAGE(AdminTlsStatus, AdminMessage, QV_ADMIN_RID)
QV_PROTO_MESSAGE(AdminTlsRetry, AdminMessage, QV_ADMIN_RID)
QV_PROTO_MESSAGE(AdminSecurityGet, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_SECURITY_EMAIL_PUT(F) F(rid, u32) F(email, opt<str<254>>)
QV_PROTO_MESSAGE(AdminSecurityEmailPut, AdminMessage, QV_ADMIN_SECURITY_EMAIL_PUT)
QV_PROTO_MESSAGE(AdminTwofaStatus, AdminMessage, QV_ADMIN_RID)
QV_PROTO_MESSAGE(AdminTwofaSkip, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_TWOFA_SETUP_BEGIN(F) F(rid, u32) F(password, opt<str<128>>)
QV_PROTO_MESSAGE(AdminTwofaSetupBegin, AdminMessage, QV_ADMIN_TWOFA_SETUP_BEGIN)
#define QV_ADMIN_TWOFA_SETUP_CONFIRM(F) F(rid, u32) F(code, str<16>)
QV_PROTO_MESSAGE(AdminTwofaSetupConfirm, AdminMessage, QV_ADMIN_TWOFA_SETUP_CONFIRM)
QV_PROTO_MESSAGE(AdminTwofaSetupAck, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_TWOFA_DISABLE(F) F(rid, u32) F(password, str<128>) F(code, str<24>)
QV_PROTO_MESSAGE(AdminTwofaDisable, AdminMessage, QV_ADMIN_TWOFA_DISABLE)
#define QV_ADMIN_TWOFA_REGENERATE(F) F(rid, u32) F(password, str<128>) F(code, str<24>)
QV_PROTO_MESSAGE(AdminTwofaRegenerate, AdminMessage, QV_ADMIN_TWOFA_REGENERATE)
QV_PROTO_MESSAGE(AdminTrustedList, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_TRUSTED_REVOKE(F) F(rid, u32) F(id, opt<str<64>>)
QV_PROTO_MESSAGE(AdminTrustedRevoke, AdminMessage, QV_ADMIN_TRUSTED_REVOKE)
#define QV_ADMIN_PRESENCE_COMMAND(F) \
  F(rid, u32)                        \
  F(target, str<128>)                \
  F(command, u8)                     \
  F(text1, opt<str<128>>) F(value, opt<u32>) F(text2, opt<str<64>>) F(body, opt<str<>>)
QV_PROTO_MESSAGE(AdminPresenceCommand, AdminMessage, QV_ADMIN_PRESENCE_COMMAND)
#define QV_ADMIN_TRACE_SET(F) \
  F(rid, u32)                 \
  F(value1, opt<u64>)         \
  F(text1, opt<str<128>>) F(text2, opt<str<128>>) F(flag, bool) F(value2, opt<u32>)
QV_PROTO_MESSAGE(AdminTraceSet, AdminMessage, QV_ADMIN_TRACE_SET)
QV_PROTO_MESSAGE(AdminStats, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_EVENT(F) F(name, str<32>) F(body, str<>)
QV_PROTO_MESSAGE(AdminEvent, AdminMessage, QV_ADMIN_EVENT)
QV_PROTO_MESSAGE(AdminStudioConfig, AdminMessage, QV_ADMIN_RID)
QV_PROTO_MESSAGE(AdminTlsHostsList, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_TLS_HOST_ADD(F) F(rid, u32) F(host, str<253>)
QV_PROTO_MESSAGE(AdminTlsHostAdd, AdminMessage, QV_ADMIN_TLS_HOST_ADD)
#define QV_ADMIN_TLS_HOST_SET_PRIMARY(F) F(rid, u32) F(host, str<253>)
QV_PROTO_MESSAGE(AdminTlsHostSetPrimary, AdminMessage, QV_ADMIN_TLS_HOST_SET_PRIMARY)
#define QV_ADMIN_TLS_HOST_REMOVE(F) F(rid, u32) F(host, str<253>) F(flag, bool)
QV_PROTO_MESSAGE(AdminTlsHostRemove, AdminMessage, QV_ADMIN_TLS_HOST_REMOVE)
#define QV_ADMIN_TLS_HOST_CHECK(F) F(rid, u32) F(host, str<253>)
QV_PROTO_MESSAGE(AdminTlsHostCheck, AdminMessage, QV_ADMIN_TLS_HOST_CHECK)
QV_PROTO_MESSAGE(AdminCallRelayGet, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_CALL_RELAY_PUT(F) F(rid, u32) F(flag, bool) F(value, opt<u32>)
QV_PROTO_MESSAGE(AdminCallRelayPut, AdminMessage, QV_ADMIN_CALL_RELAY_PUT)
#define QV_ADMIN_CALL_RELAY_ROTATE(F) F(rid, u32) F(flag, bool)
QV_PROTO_MESSAGE(AdminCallRelayRotate, AdminMessage, QV_ADMIN_CALL_RELAY_ROTATE)
QV_PROTO_MESSAGE(AdminPushGet, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_PUSH_PUT(F) F(rid, u32) F(text1, str<512>) F(text2, str<10>) F(text3, str<10>)
QV_PROTO_MESSAGE(AdminPushPut, AdminMessage, QV_ADMIN_PUSH_PUT)
QV_PROTO_MESSAGE(AdminNotifyPrefsGet, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_NOTIFY_PREFS_PUT(F) \
  F(rid, u32) F(calls, bool) F(missedCalls, bool) F(messages, bool)
QV_PROTO_MESSAGE(AdminNotifyPrefsPut, AdminMessage, QV_ADMIN_NOTIFY_PREFS_PUT)
#define QV_ADMIN_QUOTAS_GET(F) F(rid, u32) F(serverId, opt<str<64>>)
QV_PROTO_MESSAGE(AdminQuotasGet, AdminMessage, QV_ADMIN_QUOTAS_GET)
#define QV_ADMIN_QUOTAS_PUT(F) F(rid, u32) F(serverId, opt<str<64>>) F(body, str<>) F(flag, bool)
QV_PROTO_MESSAGE(AdminQuotasPut, AdminMessage, QV_ADMIN_QUOTAS_PUT)
#define QV_ADMIN_PUSH_REGISTER(F) F(rid, u32) F(kind, PushKind) F(env, PushEnv) F(token, str<200>)
QV_PROTO_MESSAGE(AdminPushRegister, AdminMessage, QV_ADMIN_PUSH_REGISTER)
#define QV_ADMIN_PUSH_UNREGISTER(F) F(rid, u32) F(kind, PushKind) F(token, str<200>)
QV_PROTO_MESSAGE(AdminPushUnregister, AdminMessage, QV_ADMIN_PUSH_UNREGISTER)
#define QV_ADMIN_MOD_QUEUE(F) F(rid, u32) F(serverId, str<64>) F(count, opt<u16>)
QV_PROTO_MESSAGE(AdminModQueue, AdminMessage, QV_ADMIN_MOD_QUEUE)
#define QV_ADMIN_MOD_USER(F) F(rid, u32) F(serverId, str<64>) F(userId, str<128>)
QV_PROTO_MESSAGE(AdminModUser, AdminMessage, QV_ADMIN_MOD_USER)
QV_PROTO_MESSAGE(AdminModWarn, AdminMessage, QV_ADMIN_SUTF)
#define QV_ADMIN_MOD_RESTRICT(F) \
  F(rid, u32)                    \
  F(serverId, str<64>)           \
  F(userId, str<128>) F(text, str<300>) F(value1, opt<u32>) F(value2, opt<u32>) F(value3, opt<u32>)
QV_PROTO_MESSAGE(AdminModRestrict, AdminMessage, QV_ADMIN_MOD_RESTRICT)
QV_PROTO_MESSAGE(AdminModBan, AdminMessage, QV_ADMIN_SUTF)
#define QV_ADMIN_MOD_LIFT(F) \
  F(rid, u32)                \
  F(serverId, str<64>)       \
  F(userId, str<128>) F(text, opt<str<300>>) F(flag1, opt<bool>) F(flag2, opt<bool>)
QV_PROTO_MESSAGE(AdminModLift, AdminMessage, QV_ADMIN_MOD_LIFT)
#define QV_ADMIN_MOD_NOTIFY(F) \
  F(rid, u32) F(serverId, str<64>) F(userId, str<128>) F(text, str<300>)
QV_PROTO_MESSAGE(AdminModNotify, AdminMessage, QV_ADMIN_MOD_NOTIFY)
QV_PROTO_MESSAGE(AdminModAppeal, AdminMessage, QV_ADMIN_SIFT)
QV_PROTO_MESSAGE(AdminModHold, AdminMessage, QV_ADMIN_SIFT)
#define QV_ADMIN_MOD_EVIDENCE_CLOSE(F) \
  F(rid, u32) F(serverId, str<64>) F(itemId, str<64>) F(flag, bool)
QV_PROTO_MESSAGE(AdminModEvidenceClose, AdminMessage, QV_ADMIN_MOD_EVIDENCE_CLOSE)
#define QV_ADMIN_MOD_CASE_GET(F) F(rid, u32) F(serverId, str<64>) F(caseId, str<64>)
QV_PROTO_MESSAGE(AdminModCaseGet, AdminMessage, QV_ADMIN_MOD_CASE_GET)
#define QV_ADMIN_MOD_CASE_RESOLVE(F) \
  F(rid, u32) F(serverId, str<64>) F(caseId, str<64>) F(flag, bool) F(text, opt<str<300>>)
QV_PROTO_MESSAGE(AdminModCaseResolve, AdminMessage, QV_ADMIN_MOD_CASE_RESOLVE)
#define QV_ADMIN_MOD_ACTIONS(F) \
  F(rid, u32) F(serverId, str<64>) F(userId, opt<str<128>>) F(count, opt<u16>)
QV_PROTO_MESSAGE(AdminModActions, AdminMessage, QV_ADMIN_MOD_ACTIONS)
#define QV_ADMIN_ADMIN_PASSWORD_SET_CHECKED(F) \
  F(rid, u32) F(password1, str<128>) F(password2, str<128>)
QV_PROTO_MESSAGE(AdminAdminPasswordSetChecked, AdminMessage, QV_ADMIN_ADMIN_PASSWORD_SET_CHECKED)
QV_PROTO_MESSAGE(AdminChatRetention, AdminMessage, QV_ADMIN_RID)
#define QV_ADMIN_CHAT_RETENTION_RUN(F) F(rid, u32) F(flag1, opt<bool>) F(flag2, opt<bool>)
QV_PROTO_MESSAGE(AdminChatRetentionRun, AdminMessage, QV_ADMIN_CHAT_RETENTION_RUN)

// Notification preferences as the "admin.rsp" body of "admin.notifyPrefsGet"
// and "admin.notifyPrefsPut" carries them: a JSON object with three booleans.
struct NotifyPrefs {
  // The defaults are all true, and they matter beyond a plain NotifyPrefs: they are also the
  // default fallback of notifyPrefsFromJson. With that fallback, a body that is not a JSON object
  // yields three times true, so a damaged reply reads as everything switched on. A caller that
  // already knows the current settings should pass them as the fallback, so that such a body
  // leaves them as they were.
  bool calls = true;
  // Independent of calls: nothing in this struct links the two, so calls false with missedCalls
  // true is a valid state and must survive being written and read back. When parsing, each member
  // falls back on its own as well. If a body holds a boolean for calls but a number for
  // missedCalls, calls is taken from the body and missedCalls from the fallback.
  bool missedCalls = true;
  // AdminNotifyPrefsPut carries the same three settings as plain bool fields, not as opt, so a
  // request cannot leave one out to mean unchanged. To switch off messages alone, a client first
  // needs the current values, then sends calls and missedCalls as they are together with messages
  // as false. Sending a default-built set with one change would turn the other two back on.
  bool messages = true;
  // Being defaulted, it compares the members in order of declaration and will take in a new member
  // without an edit here. Two sets are equal only if all three settings match, whatever the text
  // of the bodies they were read from: member order or spacing in the JSON plays no part.
  bool operator==(const NotifyPrefs&) const = default;
};

// Takes each member that is a boolean; anything missing, of another type, or
// a body that is not a JSON object keeps the value of `fallback`.
NotifyPrefs notifyPrefsFromJson(std::string_view body, NotifyPrefs fallback = {});
// The opposite direction of notifyPrefsFromJson, producing text fit for the body of an AdminRsp.
// The body holds all three settings, including those that equal their defaults, so the reader's
// result does not depend on its fallback. A new setting has to be added in several places
// together: the struct, both conversion functions and QV_ADMIN_NOTIFY_PREFS_PUT. A reader without
// the new member simply does not take it, and a body that lacks it leaves a newer reader with its
// fallback value.
std::string notifyPrefsToJson(const NotifyPrefs& prefs);

}  // namespace qv::proto
