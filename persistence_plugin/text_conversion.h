#pragma once

#include <string>
#include <string_view>

namespace quorvanta_persistence {

// Strict: any malformed, overlong or surrogate-encoding sequence gives an
// empty result, which callers read as "not valid UTF-8" for non-empty input.
std::u16string Utf8ToWide(std::string_view utf8);

// Lenient: an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view wide);

// Compares the first prefix.size() units ignoring ASCII case, as the C
// locale does; false when name is shorter than prefix.
bool StartsWithIgnoringCase(std::u16string_view name, std::u16string_view prefix);

}  // namespace quorvanta_persistence
