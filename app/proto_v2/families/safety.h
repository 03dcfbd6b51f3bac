// Family safety: terms, blocks, abuse reports and recording notices.
#pragma once

#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_SAFETY_MESSAGES(M)                                                       \
  M(1, SafetyGetTerms, "safety.getTerms", c2s, req, plain, none)                    \
  M(2, SafetyTerms, "safety.terms", s2c, rsp, plain, none)                          \
  M(3, SafetyAcceptTerms, "safety.acceptTerms", c2s, req, plain, resend)            \
  M(4, SafetyGetMe, "safety.getMe", c2s, req, plain, none)                          \
  M(5, SafetyMe, "safety.me", s2c, rsp, plain, none)                                \
  M(6, SafetyGetBlocks, "safety.getBlocks", c2s, req, plain, none)                  \
  M(7, SafetySetBlock, "safety.setBlock", c2s, req, critical, state)                \
  M(8, SafetyBlockUpdate, "safety.blockUpdate", s2c, evt, critical, none)           \
  M(9, SafetyReport, "safety.report", c2s, req, plain, resend)                      \
  M(10, SafetyReportRsp, "safety.reportRsp", s2c, rsp, plain, none)                 \
  M(11, SafetyRecordingStart, "safety.recordingStart", c2s, none, critical, state)  \
  M(12, SafetyRecordingStop, "safety.recordingStop", c2s, none, critical, state)    \
  M(13, SafetyRecordingState, "safety.recordingState", s2c, evt, critical, none)    \
  M(14, SafetyRecordingRejected, "safety.recordingRejected", s2c, evt, plain, none) \
  M(15, SafetyAttestAge, "safety.attestAge", c2s, req, plain, none)                 \
  M(16, SafetyAgeState, "safety.ageState", s2c, rsp, plain, none)                   \
  M(17, SafetyGetAge, "safety.getAge", c2s, req, plain, none)                       \
  M(18, SafetyBlocks, "safety.blocks", s2c, rsp, plain, none)

// One entry of the list in SafetyBlocks, the answer to SafetyGetBlocks. SafetyBlockUpdate carries
// the block list too, but as bare ids and as an event without a rid. Both lists are capped at 5000
// and both ids at 128, as is the userId of SafetySetBlock, so these limits have to move together.
// If only this list were raised to 6000, a member with 5500 blocks could be answered in full but
// would not fit in an update.
#define QV_BLOCKED_USER(F) \
  F(userId, str<128>)      \
  F(value2, u64)
// The body has to be declared before SafetyBlocks at the end of the header, which names it as its
// list element. In this family a rid marks exactly the req and rsp messages; the events have none,
// and the recording messages name their room by roomRef instead. Block changes, block updates and
// the recording start, stop and state messages have `critical` delivery. Of the client's messages,
// SafetySetBlock and the recording start and stop use replay `state`, SafetyAcceptTerms and
// SafetyReport use `resend`, and the queries use `none`.
QV_PROTO_BODY(BlockedUser, QV_BLOCKED_USER)

// The plain queries carry only their request id.
#define QV_SAFETY_QUERY(F) F(rid, u32)
QV_PROTO_MESSAGE(SafetyGetTerms, SafetyMessage, QV_SAFETY_QUERY)
QV_PROTO_MESSAGE(SafetyGetMe, SafetyMessage, QV_SAFETY_QUERY)
QV_PROTO_MESSAGE(SafetyGetBlocks, SafetyMessage, QV_SAFETY_QUERY)
QV_PROTO_MESSAGE(SafetyGetAge, SafetyMessage, QV_SAFETY_QUERY)

#define QV_SAFETY_TERMS(F) \
  F(rid, u32)              \
  F(value2, str<32>)       \
  F(value3, opt<str<256>>) \
  F(value4, str<60000>)
QV_PROTO_MESSAGE(SafetyTerms, SafetyMessage, QV_SAFETY_TERMS)

#define QV_SAFETY_ACCEPT_TERMS(F) \
  F(rid, u32)                     \
  F(version, str<32>)
QV_PROTO_MESSAGE(SafetyAcceptTerms, SafetyMessage, QV_SAFETY_ACCEPT_TERMS)

#define QV_SAFETY_ME(F)         \
  F(rid, u32)                   \
  F(value2, str<128>)           \
  F(value3, str<80>)            \
  F(termsVersion, opt<str<32>>) \
  F(termsAccepted, bool)
QV_PROTO_MESSAGE(SafetyMe, SafetyMessage, QV_SAFETY_ME)

#define QV_SAFETY_SET_BLOCK(F) \
  F(rid, u32)                  \
  F(userId, str<128>)          \
  F(blocked, bool)
QV_PROTO_MESSAGE(SafetySetBlock, SafetyMessage, QV_SAFETY_SET_BLOCK)

// The complete block list as the server holds it.
#define QV_SAFETY_BLOCK_UPDATE(F) F(blocked, list<5000, str<128>>)
QV_PROTO_MESSAGE(SafetyBlockUpdate, SafetyMessage, QV_SAFETY_BLOCK_UPDATE)

#define QV_SAFETY_REPORT(F)   \
  F(rid, u32)                 \
  F(reportedUserId, str<128>) \
  F(sessionId, str<128>)      \
  F(kind, ReportKind)         \
  F(messageId, opt<str<80>>)  \
  F(reason, ReportReason)     \
  F(details, opt<str<500>>)   \
  F(createdAtMs, opt<u64>)
QV_PROTO_MESSAGE(SafetyReport, SafetyMessage, QV_SAFETY_REPORT)

#define QV_SAFETY_REPORT_RSP(F) \
  F(rid, u32)                   \
  F(id, str<64>)                \
  F(delivery, Delivery)         \
  F(value4, bool)               \
  F(value5, u64)
QV_PROTO_MESSAGE(SafetyReportRsp, SafetyMessage, QV_SAFETY_REPORT_RSP)

#define QV_SAFETY_RECORDING_START(F) \
  F(roomRef, u16)                    \
  F(kind, RecKind)
QV_PROTO_MESSAGE(SafetyRecordingStart, SafetyMessage, QV_SAFETY_RECORDING_START)

// Without `kind` every recording of the client stops.
#define QV_SAFETY_RECORDING_STOP(F) \
  F(roomRef, u16)                   \
  F(kind, opt<RecKind>)
QV_PROTO_MESSAGE(SafetyRecordingStop, SafetyMessage, QV_SAFETY_RECORDING_STOP)

#define QV_SAFETY_RECORDING_STATE(F) \
  F(roomRef, u16)                    \
  F(active, bool)                    \
  F(by, str<128>)                    \
  F(kind, RecKind)                   \
  F(startedAt, u64)                  \
  F(displayName, str<80>)            \
  F(reason, opt<RecReason>)
QV_PROTO_MESSAGE(SafetyRecordingState, SafetyMessage, QV_SAFETY_RECORDING_STATE)

#define QV_SAFETY_RECORDING_REJECTED(F) \
  F(roomRef, u16)                       \
  F(reason, str<48>)
QV_PROTO_MESSAGE(SafetyRecordingRejected, SafetyMessage, QV_SAFETY_RECORDING_REJECTED)

#define QV_SAFETY_ATTEST_AGE(F) \
  F(rid, u32)                   \
  F(value2, bool)
QV_PROTO_MESSAGE(SafetyAttestAge, SafetyMessage, QV_SAFETY_ATTEST_AGE)

#define QV_SAFETY_AGE_STATE(F) \
  F(rid, u32)                  \
  F(value2, bool)              \
  F(value3, opt<u64>)          \
  F(value4, bool)
QV_PROTO_MESSAGE(SafetyAgeState, SafetyMessage, QV_SAFETY_AGE_STATE)

#define QV_SAFETY_BLOCKS(F) \
  F(rid, u32)               \
  F(blocks, list<5000, BlockedUser>)
QV_PROTO_MESSAGE(SafetyBlocks, SafetyMessage, QV_SAFETY_BLOCKS)

}  // namespace qv::proto
