/*
 * Emits the out-of-line definitions for the reaction body and the two reaction messages,
 * registered as family 8.
 */
#include "proto_v2/families/fx.h"

namespace qv::proto {

// Reaction is the element type of the list in FxBurst, up to 32 in one message. FxReaction does
// not nest it but spells out similar fields itself. The ChatAuth it does nest comes from
// body_types.h and so has no line here.
QV_PROTO_DEFINE_BODY(Reaction)
QV_PROTO_DEFINE_FAMILY(fx, 8, QV_FX_MESSAGES)

}  // namespace qv::proto
