// Family sys: handshake, keep-alive, acknowledgement and answers.
#pragma once

#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_SYS_MESSAGES(M)                                            \
  M(1, SysHello, "sys.hello", c2s, req, plain, drop)                  \
  M(2, SysWelcome, "sys.welcome", s2c, rsp, plain, none)              \
  M(3, SysPing, "sys.ping", both, none, plain, none)                  \
  M(4, SysPong, "sys.pong", both, none, plain, none)                  \
  M(5, SysAck, "sys.ack", both, none, plain, none)                    \
  M(6, SysError, "sys.error", s2c, rsp, plain, none)                  \
  M(7, SysOk, "sys.ok", s2c, rsp, plain, none)                        \
  M(8, SysClose, "sys.close", s2c, none, plain, none)                 \
  M(9, SysFlow, "sys.flow", s2c, none, plain, none)                   \
  M(10, SysDraining, "sys.draining", s2c, none, plain, none)          \
  M(11, SysToken, "sys.token", s2c, evt, plain, none)                 \
  M(12, SysRefreshMember, "sys.refreshMember", c2s, req, plain, none) \
  M(13, SysMemberToken, "sys.memberToken", s2c, rsp, plain, none)

// What a returning client puts into the optional `resume` field of SysHello; a client with nothing
// to resume leaves the whole body out. The token is the resumeToken last received in SysWelcome or
// SysToken, and all three fields share the cap of 512. Raise them together: if only the welcome
// allowed 1024, a token of 600 could be issued but not handed back. `received` has the same shape
// as `acked` in SysWelcome, at most 16 numbers of type u32, so each side can report its progress
// to the other. The elements have the width of `seq` in SysAck.
#define QV_RESUME_INFO(F) \
  F(token, blob<512>)     \
  F(received, list<16, u32>)
// The body has to be declared before SysHello, which holds it, just as Limits has to come before
// SysWelcome. The welcome reports the outcome in resumeMode and always carries a resumeToken and
// an acked list, also when the hello had no `resume`. SysToken can bring another token later as an
// event, so a client keeps the latest one for its next hello. In SysDraining, resumeOk tells the
// client whether resuming is an option after reconnectInMs. SysHello has replay `drop`, unlike the
// other messages of this family, which have `none`.
QV_PROTO_BODY(ResumeInfo, QV_RESUME_INFO)

#define QV_LIMITS(F) \
  F(value1, u32)     \
  F(value2, u32)     \
  F(value3, u32)     \
  F(value4, u8)      \
  F(value5, u8)
QV_PROTO_BODY(Limits, QV_LIMITS)

#define QV_SYS_HELLO(F)      \
  F(minVersion, u8)          \
  F(maxVersion, u8)          \
  F(clientKind, u8)          \
  F(appVersion, str<32>)     \
  F(caps, u32)               \
  F(authKind, AuthKind)      \
  F(credential, str<1024>)   \
  F(clientId, opt<str<128>>) \
  F(resume, opt<ResumeInfo>)
QV_PROTO_MESSAGE(SysHello, SysMessage, QV_SYS_HELLO)

#define QV_SYS_WELCOME(F)          \
  F(value1, u8)                    \
  F(value2, u8)                    \
  F(sessionNumber, u64)            \
  F(principal, PrincipalKind)      \
  F(principalId, str<128>)         \
  F(resumeToken, blob<512>)        \
  F(value7, u32)                   \
  F(resumeMode, ResumeMode)        \
  F(acked, list<16, u32>)          \
  F(value10, u64)                  \
  F(keepAliveMs, u32)              \
  F(limits, Limits)                \
  F(serverId, str<64>)             \
  F(features, u32)                 \
  F(value15, bool)                 \
  F(value16, opt<str<32>>)         \
  F(primaryHost, opt<str<253>>)    \
  F(hosts, opt<list<8, str<253>>>) \
  F(value19, bool)                 \
  F(accountUsername, opt<str<64>>) \
  F(value21, opt<str<32>>)
QV_PROTO_MESSAGE(SysWelcome, SysMessage, QV_SYS_WELCOME)

#define QV_SYS_PING(F) F(value, u64)
QV_PROTO_MESSAGE(SysPing, SysMessage, QV_SYS_PING)

#define QV_SYS_PONG(F) \
  F(value, u64)        \
  F(value2, opt<u64>)
QV_PROTO_MESSAGE(SysPong, SysMessage, QV_SYS_PONG)

#define QV_SYS_ACK(F) \
  F(channel, u8)      \
  F(seq, u32)
QV_PROTO_MESSAGE(SysAck, SysMessage, QV_SYS_ACK)

#define QV_SYS_ERROR(F) \
  F(value1, u8)         \
  F(rid, u32)           \
  F(code, u16)          \
  F(retryAfterMs, u32)  \
  F(key, str<48>)       \
  F(message, str<200>)  \
  F(value7, opt<u8>)
QV_PROTO_MESSAGE(SysError, SysMessage, QV_SYS_ERROR)

#define QV_SYS_OK(F) \
  F(value1, u8)      \
  F(rid, u32)
QV_PROTO_MESSAGE(SysOk, SysMessage, QV_SYS_OK)

#define QV_SYS_CLOSE(F) \
  F(code, u16)          \
  F(reason, str<120>)   \
  F(retryAfterMs, u32)
QV_PROTO_MESSAGE(SysClose, SysMessage, QV_SYS_CLOSE)

#define QV_SYS_FLOW(F) \
  F(channel, u8)       \
  F(state, FlowState)  \
  F(value3, u32)
QV_PROTO_MESSAGE(SysFlow, SysMessage, QV_SYS_FLOW)

#define QV_SYS_DRAINING(F) \
  F(reconnectInMs, u32)    \
  F(resumeOk, bool)
QV_PROTO_MESSAGE(SysDraining, SysMessage, QV_SYS_DRAINING)

#define QV_SYS_TOKEN(F)     \
  F(resumeToken, blob<512>) \
  F(value2, u32)
QV_PROTO_MESSAGE(SysToken, SysMessage, QV_SYS_TOKEN)

#define QV_SYS_REFRESH_MEMBER(F) F(rid, u32)
QV_PROTO_MESSAGE(SysRefreshMember, SysMessage, QV_SYS_REFRESH_MEMBER)

#define QV_SYS_MEMBER_TOKEN(F)  \
  F(rid, u32)                   \
  F(token, str<1024>)           \
  F(value3, u64)                \
  F(value4, str<40>)            \
  F(primaryHost, opt<str<253>>) \
  F(hosts, opt<list<8, str<253>>>)
QV_PROTO_MESSAGE(SysMemberToken, SysMessage, QV_SYS_MEMBER_TOKEN)

}  // namespace qv::proto
