#pragma once
// Untrusted JSON text (stored documents, tracker reports) read with the
// member order kept.

#include <optional>
#include <string_view>

#include "vision/model/tracking_settings.h"

namespace qv::tracking {

// None for text that is not strict UTF-8 or not JSON, or that nests deeper
// than the application's bound. Never throws.
std::optional<Json> parseJsonText(std::string_view text);

}  // namespace qv::tracking
