/*
 * Defines the sig family in one source file, expanding the message table from sig.h.
 */
#include "proto_v2/families/sig.h"

namespace qv::proto {

// There are no body lines because the messages of this family use only plain field types. All
// thirteen entries of the table have direction `both`, so either side has to be able to write and
// read each of them.
QV_PROTO_DEFINE_FAMILY(sig, 2, QV_SIG_MESSAGES)

}  // namespace qv::proto
