#pragma once

#include <cstdint>
#include <string_view>

#include "hapticore/hapticore.h"

namespace qv::hapticore {

// Builds an event record; the text follows the record text rule.
ToyEventStruct makeEvent(uint32_t kind, uint32_t device, int32_t value, uint32_t code,
                         std::string_view text = {});

// Kinds and devices the shedding never evicts or refuses above 8192.
bool isProtectedEvent(const ToyEventStruct& e);

}  // namespace qv::hapticore
