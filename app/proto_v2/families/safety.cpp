/*
 * Defines the safety family in one source file, expanding its single body and its message table
 * from safety.h.
 */
#include "proto_v2/families/safety.h"

namespace qv::proto {

// BlockedUser is the only body that safety.h declares, and the other types there are messages,
// which the family line covers through QV_SAFETY_MESSAGES. A new message therefore goes into that
// table and gets its own declaration in the header, while a new body also needs a line here.
QV_PROTO_DEFINE_BODY(BlockedUser)
QV_PROTO_DEFINE_FAMILY(safety, 5, QV_SAFETY_MESSAGES)

}  // namespace qv::proto
