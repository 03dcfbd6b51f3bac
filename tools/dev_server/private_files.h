#pragma once
// The stack's state files (keys, tokens, the mailbox's links) and folders
// are private to the user who runs it, whatever the umask.
#include <filesystem>
#include <string_view>

namespace qv::tools {

// Written whole or not at all (a new file renamed over it), mode 0600.
bool writePrivateFile(const std::filesystem::path& path, std::string_view bytes);
// One line added at the end, the file (made when missing) kept at 0600.
bool appendPrivateLine(const std::filesystem::path& path, std::string_view line);
// The folder and any missing parents, each one made 0700.
bool makePrivateFolders(const std::filesystem::path& folder);
// An existing file of an older run made 0600; false only when it is there
// and cannot be changed.
bool keepPrivate(const std::filesystem::path& path);

}  // namespace qv::tools
