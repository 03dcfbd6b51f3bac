/*
 * Defines the live family in one source file by expanding its eleven bodies and its message table
 * from the field lists in the headers.
 */
#include "proto_v2/families/live.h"

namespace qv::proto {

// Each body declared in live_types.h has one line here, in the same order, so a body added there
// gets a line here too. The family line comes last and expands QV_LIVE_MESSAGES. By then the
// header has declared the classes that the table names, which is why the table can stand above
// them in live.h. The five families are given different numbers: sys 0, sig 2, live 4, safety 5
// and stat 9.
QV_PROTO_DEFINE_BODY(ChatEvent)
QV_PROTO_DEFINE_BODY(ChatOp)
QV_PROTO_DEFINE_BODY(Identity)
QV_PROTO_DEFINE_BODY(Typer)
QV_PROTO_DEFINE_BODY(LiveSession)
QV_PROTO_DEFINE_BODY(SessionEntry)
QV_PROTO_DEFINE_BODY(Presence)
QV_PROTO_DEFINE_BODY(ReaderWord)
QV_PROTO_DEFINE_BODY(ReaderLine)
QV_PROTO_DEFINE_BODY(StudioSettings)
QV_PROTO_DEFINE_BODY(SupportResource)
QV_PROTO_DEFINE_FAMILY(live, 4, QV_LIVE_MESSAGES)

}  // namespace qv::proto
