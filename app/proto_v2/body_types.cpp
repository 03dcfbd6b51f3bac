/*
 * Defines the four nested body types that body_types.h declares.
 */
#include "proto_v2/body_types.h"

namespace qv::proto {

QV_PROTO_DEFINE_BODY(LeanKey)
QV_PROTO_DEFINE_BODY(CallName)
QV_PROTO_DEFINE_BODY(CallInfoG)
QV_PROTO_DEFINE_BODY(ChatAuth)

}  // namespace qv::proto
