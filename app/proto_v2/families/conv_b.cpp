// The second half of the conv catalogue (groups and calls); its table and
// body types are in conv.cpp.
#include "proto_v2/families/conv.h"

namespace qv::proto {

QV_PROTO_DEFINE_MESSAGES(10, QV_CONV_MESSAGES_B)

}  // namespace qv::proto
