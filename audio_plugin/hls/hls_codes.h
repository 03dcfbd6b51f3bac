#pragma once

#include <cstdint>
#include <string>

namespace qv::hls {

// The result codes the HLS client reports, with their platform values, so
// that error texts read the same everywhere.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);
inline constexpr int32_t kAbort = static_cast<int32_t>(0x80004004u);
inline constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);

// "<stage>: HRESULT=0x80070005".
std::string stageError(const std::string& stage, int32_t code);

}  // namespace qv::hls
