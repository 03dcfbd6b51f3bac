#pragma once

#include "base/platform_channel_error.h"

namespace qv::persistence {

// The store clients raise the channel error that every plug-in client uses.
using PlatformChannelError = base::PlatformChannelError;

}  // namespace qv::persistence
