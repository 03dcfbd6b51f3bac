/*
 * Defines the sys family in one source file, expanding its two bodies and its message table from
 * sys.h.
 */
#include "proto_v2/families/sys.h"

namespace qv::proto {

// ResumeInfo and Limits are the bodies nested in SysHello and SysWelcome, and each needs its own
// line because the message table lists only messages.
QV_PROTO_DEFINE_BODY(ResumeInfo)
QV_PROTO_DEFINE_BODY(Limits)
QV_PROTO_DEFINE_FAMILY(sys, 0, QV_SYS_MESSAGES)

}  // namespace qv::proto
