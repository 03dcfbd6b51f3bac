#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::runner {

// The process's arguments without the program path, as UTF-8. Reads the
// locale's character set, so it sets LC_CTYPE from the environment first.
std::vector<std::string> commandLineArguments(int argc, const char* const* argv);

// The same for a given character set (as nl_langinfo(CODESET) names it). An
// argument that cannot be converted becomes an empty string, so the
// positions of the others do not shift.
std::vector<std::string> argumentsFromArgv(int argc, const char* const* argv,
                                           std::string_view codeset);

// UTF-8 form of bytes in the given character set; nullopt when they are not
// valid in it.
std::optional<std::string> toUtf8(std::string_view bytes, std::string_view codeset);

bool isValidUtf8(std::string_view bytes);

}  // namespace qv::runner
