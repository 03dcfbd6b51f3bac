// Families whose messages are not declared yet: every type of them is
// unknown until their catalogue moves into its own source file.
#include "proto_v2/registry.h"

namespace qv::proto {

#define QV_PROTO_EMPTY_FAMILY_(lower, number) \
  constinit const detail::FamilyTable detail::lower##Family{number, #lower, {}};

QV_PROTO_EMPTY_FAMILY_(admin, 7)
QV_PROTO_EMPTY_FAMILY_(conv, 10)
QV_PROTO_EMPTY_FAMILY_(game, 11)
QV_PROTO_EMPTY_FAMILY_(doc, 12)

}  // namespace qv::proto
