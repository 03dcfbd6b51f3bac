/*
 * Expands the ten audio messages into the family's definitions under number 3.
 */
#include "proto_v2/families/audio.h"

namespace qv::proto {

QV_PROTO_DEFINE_FAMILY(audio, 3, QV_AUDIO_MESSAGES)

}  // namespace qv::proto
