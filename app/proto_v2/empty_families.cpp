// Families whose messages are not declared yet: every type of them is
// unknown until their catalogue moves into its own source file.
#include "proto_v2/registry.h"

namespace qv::proto {

#define QV_PROTO_EMPTY_FAMILY_(lower, number) \
  constinit const detail::FamilyTable detail::lower##Family{number, #lower, {}};

QV_PROTO_EMPTY_FAMILY_(ctl, 1)
QV_PROTO_EMPTY_FAMILY_(sig, 2)
QV_PROTO_EMPTY_FAMILY_(audio, 3)
QV_PROTO_EMPTY_FAMILY_(live, 4)
QV_PROTO_EMPTY_FAMILY_(safety, 5)
QV_PROTO_EMPTY_FAMILY_(toy, 6)
QV_PROTO_EMPTY_FAMILY_(admin, 7)
QV_PROTO_EMPTY_FAMILY_(fx, 8)
QV_PROTO_EMPTY_FAMILY_(stat, 9)
QV_PROTO_EMPTY_FAMILY_(conv, 10)
QV_PROTO_EMPTY_FAMILY_(game, 11)
QV_PROTO_EMPTY_FAMILY_(doc, 12)

}  // namespace qv::proto
