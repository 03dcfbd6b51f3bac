#pragma once
#include <cstdint>
#include <string>

namespace qv::listening {

// "<name>-snapshot-<YYYYMMDD>-<HHMMSS>.aac" in local time; the name trimmed,
// characters no file name may hold made "_", "recording" when empty.
std::string archiveExportFileName(const std::string& name, int64_t epochMs);

}  // namespace qv::listening
