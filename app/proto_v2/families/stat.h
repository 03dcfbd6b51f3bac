// Family stat: the network statistics report.
#pragma once

#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_STAT_MESSAGES(M) M(1, StatNet, "stat.net", c2s, none, lossy, none)

#define QV_STAT_NET(F) \
  F(value1, u16)       \
  F(value2, u16)       \
  F(value3, u16)       \
  F(value4, u16)
QV_PROTO_MESSAGE(StatNet, StatMessage, QV_STAT_NET)

}  // namespace qv::proto
