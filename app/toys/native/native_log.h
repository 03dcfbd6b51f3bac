// Where the native back end's few log lines go: a line on stderr unless a
// program or test installs its own sink.
#pragma once

#include <string_view>

namespace qv::toys {

using NativeLogSink = void (*)(std::string_view line);

// Null restores the default.
void setNativeLogSink(NativeLogSink sink) noexcept;
void nativeLog(std::string_view line) noexcept;

}  // namespace qv::toys
