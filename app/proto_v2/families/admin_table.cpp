// The admin dispatch table, apart from the messages: its parse and create
// entries for 103 messages are a build cost of their own.
#include "proto_v2/families/admin.h"

namespace qv::proto {

QV_PROTO_DEFINE_FAMILY_TABLE(admin, 7, QV_ADMIN_MESSAGES)

}  // namespace qv::proto
