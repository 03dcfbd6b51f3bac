// The fourteen packs by id. "flat" is built in; the thirteen others are
// installed by their pack code with their art, and until then resolve to
// flat like any unknown id.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "games_ui/stage/style/pack_art.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

class StylePacks {
 public:
  // In list order: the lookup order and the order of shuffle candidates.
  static constexpr std::array<std::string_view, 14> kIds = {"flat",
                                                            "neon",
                                                            "glass",
                                                            "paper",
                                                            "ink",
                                                            "candy",
                                                            "cosmic",
                                                            "holo",
                                                            "retro_handheld",
                                                            "stained_glass",
                                                            "clay_felt",
                                                            "blueprint",
                                                            "sunset_synthwave",
                                                            "origami"};

  static bool isPackId(std::string_view id) noexcept;
  // Exact match among the fourteen; anything else, absent included, is
  // flat.
  static const StylePack& resolve(std::string_view id);
  static const StylePack& resolve(const std::string* id);
  static const StylePack& flat();

  // Registers one of the thirteen packs and the art of its liquid style.
  // False (and nothing kept) for "flat", an id outside the list, or a pack
  // whose art needs a liquid style it lacks.
  static bool install(std::unique_ptr<StylePack> pack, std::unique_ptr<PackArt> art = nullptr);
  // Tests: back to flat alone.
  static void resetForTest();
};

}  // namespace qv::stage
