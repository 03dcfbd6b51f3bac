#pragma once
// The built-in cook content, compiled in by the build (qv_embed_files).
#include <span>
#include <string_view>

namespace qv::games::cook {

struct EmbeddedFile {
  std::string_view name;
  std::string_view text;
};

std::span<const EmbeddedFile> builtinCookFiles();

// The one content document.
inline std::string_view builtinCookContent() {
  return builtinCookFiles().front().text;
}

}  // namespace qv::games::cook
