// The hello a new carrier opens with, and the process-wide development-build
// flag it reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "proto_v2/families/sys.h"

namespace qv::v2 {

inline constexpr std::string_view kAppVersion = "1.0.1+29";

// Sets the flag when the version text contains "-dev"; never clears it.
void markDevBuildFromVersion(std::string_view version) noexcept;
bool isDevBuild() noexcept;
// Bit 0: a development build.
uint32_t appHelloCaps() noexcept;

struct V2HelloParams {
  proto::AuthKind authKind = proto::AuthKind::member;
  std::string_view credential;
  std::string_view clientId;  // left out when empty
  // The held resume token; an empty token still asks for a resume.
  const std::optional<std::vector<uint8_t>>* resumeToken = nullptr;
  std::span<const uint32_t> received;  // last received sequence per channel
};

proto::SysHello v2BuildHello(const V2HelloParams& params);

}  // namespace qv::v2
