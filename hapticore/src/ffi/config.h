#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/shared_state.h"
#include "hapticore/hapticore.h"

namespace qv::hapticore {

// Reads the fields struct_size covers (byte by byte, so a shorter record
// is never read past its end) and applies the defaults.
StartSettings readConfig(const ToyConfigStruct* config);

// Split at every ",", trim white space, drop empty pieces.
std::vector<std::string> splitDeviceList(std::string_view list);

}  // namespace qv::hapticore
