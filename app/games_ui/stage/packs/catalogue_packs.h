// The thirteen style pack classes, in list order, with their theme rules.
#pragma once

#include "games_ui/stage/packs/catalogue_pack.h"
// The packs that draw their own art, each in its own unit.
#include "games_ui/stage/packs/origami.h"
#include "games_ui/stage/packs/stained_glass.h"
#include "games_ui/stage/packs/sunset_synthwave.h"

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

QV_CATALOGUE_PACK(NeonFighterPack, "neon")
QV_CATALOGUE_PACK(LiquidGlassPack, "glass")
QV_CATALOGUE_PACK(PaperCraftPack, "paper")
QV_CATALOGUE_PACK(InkBrushPack, "ink")
QV_CATALOGUE_PACK(CandyJellyPack, "candy")
QV_CATALOGUE_PACK(CosmicStormPack, "cosmic")
QV_CATALOGUE_PACK(HoloWireframePack, "holo")
QV_CATALOGUE_PACK(RetroHandheldPack, "retro_handheld")
QV_CATALOGUE_PACK(ClayFeltPack, "clay_felt")
QV_CATALOGUE_PACK(BlueprintPack, "blueprint")

#undef QV_CATALOGUE_PACK

// The blueprint and sunset palettes their schemes are made of.
const PackPalette& blueprintThemePalette();
const PackPalette& sunsetThemePalette();

}  // namespace qv::stage
