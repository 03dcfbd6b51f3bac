#pragma once
// The word race word list, compiled in by the build (qv_embed_files) from
// wordrace_dictionary.txt; never read from the system at run time, since
// both peers must hold the same list.
#include <span>
#include <string_view>

namespace qv::games::word {

struct EmbeddedFile {
  std::string_view name;
  std::string_view text;
};

std::span<const EmbeddedFile> embeddedWordLists();

inline std::string_view wordraceDictionaryText() {
  return embeddedWordLists()[0].text;
}

}  // namespace qv::games::word
