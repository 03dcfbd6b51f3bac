/*
 * Defines the stat family in one source file, expanding its one-entry message table from stat.h.
 */
#include "proto_v2/families/stat.h"

namespace qv::proto {

// The table holds only StatNet, a report from client to server with `lossy` delivery and no
// request id, so no answer can be matched to it and a report may be lost. Its four fields are u16,
// so a measured value above 65535 has to be limited before it is stored, or the conversion wraps
// it: 65536 would become 0.
QV_PROTO_DEFINE_FAMILY(stat, 9, QV_STAT_MESSAGES)

}  // namespace qv::proto
