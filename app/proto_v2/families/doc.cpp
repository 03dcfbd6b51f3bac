/*
 * Emits the out-of-line definitions for the account-document bodies and messages, registered as
 * family 12.
 */
#include "proto_v2/families/doc.h"

namespace qv::proto {

// DocEntry is nested by the answers DocEntries and DocPatched and by the event DocChanged, whereas
// DocPatchOp appears only in the DocPatch request. Both need their definition here once.
QV_PROTO_DEFINE_BODY(DocEntry)
QV_PROTO_DEFINE_BODY(DocPatchOp)

QV_PROTO_DEFINE_FAMILY(doc, 12, QV_DOC_MESSAGES)

}  // namespace qv::proto
