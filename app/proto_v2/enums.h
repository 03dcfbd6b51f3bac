// Wire enumerations: one byte holding the value's wire number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "proto_v2/field_visitor.h"

namespace qv::proto {

// Declared only, since the functions below take them by reference; this keeps the reader and
// writer headers out of here.
class Reader;
class Writer;

// Left undefined, so using it with a type outside QV_PROTO_ENUMS does not compile.
template <class E>
struct EnumTraits;

// Each list gives (value, wire number). A trailing underscore keeps a C++
// keyword out of the way; the value's name drops it.
#define QV_AUTH_KIND(V) \
  V(member, 0)          \
  V(performer, 1) V(hostToken, 2) V(session, 3) V(controlKey, 4) V(none, 5) V(account, 6)
// Numbers belong to one list only: control is 4 here, while 4 in QV_AUTH_KIND is controlKey and
// host has no entry there.
#define QV_PRINCIPAL_KIND(V) \
  V(member, 0) V(performer, 1) V(host, 2) V(owner, 3) V(control, 4) V(anonymous, 5)
#define QV_RESUME_MODE(V) V(fresh, 0) V(replay, 1) V(soft, 2)
#define QV_FLOW_STATE(V) V(pause, 0) V(resume, 1)
#define QV_ROLE(V) V(listener, 0) V(controller, 1) V(speaker, 2) V(performer, 3) V(observer, 4)
#define QV_TRANSPORT(V) V(mesh, 0) V(relay, 1)
#define QV_AUDIO_MODE(V) V(none, 0) V(listen, 1) V(publish, 2)
// Not interchangeable with QV_CODEC although names recur: rice32 is 1 here and 5 there.
#define QV_AUDIO_FORMAT(V) V(opus, 0) V(rice32, 1) V(pcmFloat32, 2)
// Starts at 1, so a zero byte is refused when read.
#define QV_CODEC(V) \
  V(opusCelt, 1) V(pcm24, 2) V(pcmFloat32, 3) V(flac, 4) V(rice32, 5) V(composite, 6)
#define QV_ROOM_END(V) V(terminated, 0) V(expired, 1) V(deleted, 2) V(kicked, 3)
#define QV_LIVE_ROLE(V) V(webrtc, 0) V(hls, 1)
#define QV_SNAPSHOT_MODE(V) V(hydrate, 0) V(resume, 1)
// The underscore is needed because delete is a keyword; valueName gives "delete".
#define QV_CHAT_OP_KIND(V) V(edit, 0) V(delete_, 1) V(deleteAll, 2)
#define QV_SESSION_ACTION(V) V(start, 0) V(end, 1)
#define QV_SESSION_STATUS(V) V(open, 0) V(ended, 1)
#define QV_REPORT_KIND(V) V(participant, 0) V(chat, 1)
#define QV_REPORT_REASON(V)  \
  V(harassment, 0)           \
  V(hate, 1)                 \
  V(threats, 2)              \
  V(minorInvolved, 3)        \
  V(nonConsensualContent, 4) \
  V(impersonation, 5)        \
  V(spam, 6)                 \
  V(illegal, 7)              \
  V(other, 8)
#define QV_DELIVERY(V) V(sent, 0) V(pending, 1)
#define QV_REC_KIND(V) V(audio, 0) V(video, 1) V(screen, 2)
#define QV_REC_REASON(V) V(stopped, 0) V(disconnected, 1)
#define QV_TOY_KIND(V) \
  V(status, 0) V(grant, 1) V(hello, 2) V(ctrl, 3) V(pattern, 4) V(stop, 5) V(ball, 6)
#define QV_PUSH_KIND(V) V(alert, 0) V(voip, 1) V(fcm, 2)
#define QV_PUSH_ENV(V) V(sandbox, 0) V(production, 1)

// The master list: each entry gets its enum class, functions and traits from here. Adding an
// enumeration takes a value list above and one line here. The order of the lines does not affect
// the wire numbers.
#define QV_PROTO_ENUMS(X)             \
  X(AuthKind, QV_AUTH_KIND)           \
  X(PrincipalKind, QV_PRINCIPAL_KIND) \
  X(ResumeMode, QV_RESUME_MODE)       \
  X(FlowState, QV_FLOW_STATE)         \
  X(Role, QV_ROLE)                    \
  X(Transport, QV_TRANSPORT)          \
  X(AudioMode, QV_AUDIO_MODE)         \
  X(AudioFormat, QV_AUDIO_FORMAT)     \
  X(Codec, QV_CODEC)                  \
  X(RoomEnd, QV_ROOM_END)             \
  X(LiveRole, QV_LIVE_ROLE)           \
  X(SnapshotMode, QV_SNAPSHOT_MODE)   \
  X(ChatOpKind, QV_CHAT_OP_KIND)      \
  X(SessionAction, QV_SESSION_ACTION) \
  X(SessionStatus, QV_SESSION_STATUS) \
  X(ReportKind, QV_REPORT_KIND)       \
  X(ReportReason, QV_REPORT_REASON)   \
  X(Delivery, QV_DELIVERY)            \
  X(RecKind, QV_REC_KIND)             \
  X(RecReason, QV_REC_REASON)         \
  X(ToyKind, QV_TOY_KIND)             \
  X(PushKind, QV_PUSH_KIND)           \
  X(PushEnv, QV_PUSH_ENV)

// The wire number becomes the enumerator's value, so conversion is a plain cast. It must fit in
// one byte, and a number used twice in a list breaks the build, because the reader would get
// duplicate case labels.
#define QV_PROTO_ENUM_VALUE_(ident, wire) ident = wire,
// EnumTraits forwards to the named functions, so generic code can handle a field knowing only its
// type.
#define QV_PROTO_ENUM_DECLARE_(Name, LIST)                      \
  enum class Name : uint8_t { LIST(QV_PROTO_ENUM_VALUE_) };     \
  Name read##Name(Reader& r);                                   \
  void write##Name(Writer& w, Name v);                          \
  /* The value's name, e.g. "replay". */                        \
  std::string_view valueName(Name v) noexcept;                  \
  /* The enumeration's name, a dot and the value's name. */     \
  std::string toString(Name v);                                 \
  template <>                                                   \
  struct EnumTraits<Name> {                                     \
    static Name read(Reader& r) { return read##Name(r); }       \
    static void write(Writer& w, Name v) { write##Name(w, v); } \
    static const EnumInfo& info() noexcept;                     \
  };

// Emits the declarations; enums.cpp expands the same list for the definitions.
QV_PROTO_ENUMS(QV_PROTO_ENUM_DECLARE_)

// Integers that look like enumerations but take any value.
uint8_t readClientKind(Reader& r);
// Reads a 16-bit number, so it is not limited to one byte like the enumerations.
uint16_t readErrorCode(Reader& r);

}  // namespace qv::proto
