#pragma once
// The built-in pack files, compiled in by the build (qv_embed_files).
#include <span>
#include <string_view>

namespace qv::games::content {

struct EmbeddedFile {
  std::string_view name;  // the file name without ".json": the pack id
  std::string_view text;
};

std::span<const EmbeddedFile> builtinPackFiles();

}  // namespace qv::games::content
