/*
 * Pairs each style pack with the art for its liquid style and hands both to StylePacks. The art is
 * looked up in steps: blueprint first, then the family lookup, then a switch over single styles,
 * with the interim art as the last resort. A refused pack does not stop the later ones; it only
 * turns the combined result false.
 */
#include "games_ui/stage/packs/pack_catalogue.h"

#include "games_ui/stage/packs/catalogue_packs.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/packs/hooks/blueprint_art.h"
#include "games_ui/stage/packs/hooks/clay_felt_art.h"
#include "games_ui/stage/packs/hooks/lg_family.h"
#include "games_ui/stage/packs/hooks/origami_hooks.h"
#include "games_ui/stage/packs/hooks/retro_handheld_fx.h"
#include "games_ui/stage/packs/hooks/stained_glass_art.h"
#include "games_ui/stage/packs/hooks/sunset_art.h"
#include "games_ui/stage/style/style_packs.h"

namespace qv::stage {

// The order matters: blueprint is answered before familyArtOf is asked, and the switch sees only
// styles for which that lookup returned null.
std::unique_ptr<PackArt> packArtOf(LiquidStyle style) {
  if (style == LiquidStyle::blueprint) return std::make_unique<BlueprintArt>();
  if (auto art = familyArtOf(style)) return art;
  switch (style) {
    case LiquidStyle::retro:
      return retroHandheldArt();
    case LiquidStyle::clay:
      return clayFeltArt();
    case LiquidStyle::stained:
      return std::make_unique<StainedGlassArt>();
    case LiquidStyle::sunset:
      return std::make_unique<SunsetArt>();
    case LiquidStyle::origami:
      return std::make_unique<OrigamiArt>();
    default:
      break;
  }
  return std::make_unique<InterimArt>();
}

namespace {

template <class Pack>
bool install() {
  auto pack = std::make_unique<Pack>();
  // Read before the move below, which leaves pack null. liquid() is dereferenced unchecked, so a
  // pack installed here must have a liquid style.
  const auto style = pack->liquid()->style;
  return StylePacks::install(std::move(pack), packArtOf(style));
}

}  // namespace

bool installStylePacks() {
  bool ok = true;
  // &= does not short-circuit as && would, so a refusal here still lets the remaining packs
  // install.
  ok &= install<NeonFighterPack>();
  ok &= install<LiquidGlassPack>();
  ok &= install<PaperCraftPack>();
  ok &= install<InkBrushPack>();
  ok &= install<CandyJellyPack>();
  ok &= install<CosmicStormPack>();
  ok &= install<HoloWireframePack>();
  ok &= install<RetroHandheldPack>();
  ok &= install<StainedGlassPack>();
  ok &= install<ClayFeltPack>();
  ok &= install<BlueprintPack>();
  ok &= install<SunsetSynthwavePack>();
  ok &= install<OrigamiPack>();
  return ok;
}

}  // namespace qv::stage
