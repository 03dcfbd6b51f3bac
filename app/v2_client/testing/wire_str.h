// Wire strings from literals, for building expected messages in tests.
#pragma once

#include <string>

#include "proto_v2/proto_str.h"

namespace qv::v2 {

inline proto::ProtoStr s(const std::string& text) {
  return proto::ProtoStr::of(text);
}

}  // namespace qv::v2
