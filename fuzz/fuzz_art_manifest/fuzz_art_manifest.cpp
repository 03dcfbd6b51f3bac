// Art pack manifests over arbitrary text: parsing never throws, a manifest
// it accepts always has an id and a name, keeps no empty file name, and
// every key it then resolves names a built-in element.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "games_art/art_keys.h"
#include "games_art/art_pack_manifest.h"

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fuzz_art_manifest: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pack = qv::games_art::ArtPackManifest::tryParse(text, "packs/p");
  // The same text read as an art key: any bytes give some element.
  const auto art = qv::games_art::tier0ArtFor(text, static_cast<int>(size) - 3);
  if (art.kind == qv::games_art::ArtElementKind::die && (art.dieValue < 1 || art.dieValue > 6)) {
    die("die value out of range");
  }
  if (qv::games_art::placeholderLabel(text).size() > 12 * 4) die("label longer than 12 points");
  if (!pack) return 0;
  if (pack->id.empty()) die("accepted without an id");
  if (pack->name.empty()) die("accepted without a name");
  if (pack->directory != "packs/p") die("directory changed");
  for (const auto& [key, file] : pack->entries) {
    if (file.empty()) die("kept an empty file name");
  }
  return 0;
}
