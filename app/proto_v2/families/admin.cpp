/*
 * Defines messages 1 to 52 of family 7, admin.
 */
#include "proto_v2/families/admin.h"

namespace qv::proto {

QV_PROTO_DEFINE_MESSAGES(7, QV_ADMIN_MESSAGES_A)

}  // namespace qv::proto
