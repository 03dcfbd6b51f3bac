#pragma once

#include <functional>
#include <memory>

#include "bp/backend.h"

namespace qv::hapticore {

// Tests only: wraps the back end of the engines created from now on (a
// fault-injecting operation table); empty to stop wrapping.
using BackendWrapper = std::function<std::shared_ptr<Backend>(std::shared_ptr<Backend>)>;
void setBackendWrapper(BackendWrapper wrapper);

}  // namespace qv::hapticore
