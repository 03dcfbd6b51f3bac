// Texts and text limits shared by the server clients' wire records.
#pragma once

#include <cstddef>
#include <string>

#include "conversations/text_codec.h"
#include "proto_v2/proto_str.h"

namespace qv::v2 {

// Wire texts are UTF-8 by contract; a malformed one is kept readable.
inline std::string wireText(const proto::ProtoStr& s) {
  return conv::lossyUtf8(s.bytes().span());
}

// Wire caps of identifiers that several requests carry.
inline constexpr size_t kConvIdMax = 64;
inline constexpr size_t kUserIdMax = 128;

}  // namespace qv::v2
