// The thirteen style pack classes with their theme rules; those that draw
// their own transitions, banners or backgrounds have headers of their own.
#pragma once

#include "games_ui/stage/packs/candy_jelly.h"
#include "games_ui/stage/packs/catalogue_pack.h"
#include "games_ui/stage/packs/cosmic_storm.h"
#include "games_ui/stage/packs/holo_wireframe.h"
#include "games_ui/stage/packs/ink_brush.h"
#include "games_ui/stage/packs/liquid_glass.h"
#include "games_ui/stage/packs/neon_fighter.h"
#include "games_ui/stage/packs/paper_craft.h"
#include "games_ui/stage/packs/clay_felt.h"
#include "games_ui/stage/packs/retro_handheld.h"

namespace qv::stage {

#define QV_CATALOGUE_PACK(Class, packId)                          \
  class Class final : public CataloguePack {                      \
   public:                                                        \
    static constexpr std::string_view kId = packId;               \
    GameTheme themeFor(const GameTheme& base) const override;     \
                                                                  \
   protected:                                                     \
    const PackRow& row() const override { return *packRow(kId); } \
  };

QV_CATALOGUE_PACK(StainedGlassPack, "stained_glass")
QV_CATALOGUE_PACK(SunsetSynthwavePack, "sunset_synthwave")
QV_CATALOGUE_PACK(OrigamiPack, "origami")

#undef QV_CATALOGUE_PACK

}  // namespace qv::stage

#include "games_ui/stage/packs/blueprint.h"

namespace qv::stage {

// The blueprint and sunset palettes their schemes are made of.
const PackPalette& blueprintThemePalette();
const PackPalette& sunsetThemePalette();

}  // namespace qv::stage
