#pragma once

#include <cstdio>
#include <filesystem>

namespace quorvanta::media {

// Flushes the stream to the disk; false when any step failed.
bool syncStream(std::FILE* stream);
// Flushes, syncs and closes; false when any step failed. The stream is closed
// either way.
bool closeDurably(std::FILE* stream);
// Moves `from` over `to` and syncs the folder, so the move survives a crash.
bool replaceDurably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorvanta::media
