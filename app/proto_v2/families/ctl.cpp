/*
 * Emits the out-of-line definitions for the eight room-control bodies and for the messages tabled
 * in QV_CTL_MESSAGES, registered as family 1.
 */
#include "proto_v2/families/ctl.h"

namespace qv::proto {

// These lines pair one to one with the QV_PROTO_BODY declarations in ctl_types.h, so a body added
// there needs a line here too. They belong in a single source file: repeating one elsewhere would
// define the same functions twice. RoomInfo is defined here even though the live family nests it
// as well, so that family relies on this definition.
QV_PROTO_DEFINE_BODY(Peer)
QV_PROTO_DEFINE_BODY(Settings)
QV_PROTO_DEFINE_BODY(SettingsPatch)
QV_PROTO_DEFINE_BODY(IceServer)
QV_PROTO_DEFINE_BODY(RecEntry)
QV_PROTO_DEFINE_BODY(LeanRoom)
QV_PROTO_DEFINE_BODY(HlsInfo)
QV_PROTO_DEFINE_BODY(RoomInfo)
QV_PROTO_DEFINE_FAMILY(ctl, 1, QV_CTL_MESSAGES)

}  // namespace qv::proto
