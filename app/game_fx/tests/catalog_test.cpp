/*
 * Pins down the effect catalogue: its size and order, the ranges of the parameters, lookup by
 * name, and sample columns from the registered categories. Most checks walk the shared descriptor
 * lists, while the spot checks fetch single effects through a lookup helper that reports a missing
 * name. Nothing here changes a descriptor, so the tests can run in any order. Adding, removing or
 * reordering effects means updating the counts and positions below.
 */
#include "game_fx/fx_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "game_fx/registry/elemental_fx.h"
#include "game_fx/registry/registered_effects.h"

namespace qv::fx {
namespace {

std::vector<std::string> namesOf(const FxDescriptorList& list) {
  std::vector<std::string> names;
  for (const FxDescriptor* d : list) names.push_back(d->name);
  return names;
}

const FxDescriptor& named(std::string_view name) {
  const FxDescriptor* d = FxCatalog::byName(name);
  EXPECT_TRUE(d) << name;
  // Stands in for a missing effect so that the caller has a reference to work with after the
  // failure is recorded. It is static because the reference must outlive this call.
  static const FxDescriptor none;
  return d ? *d : none;
}

TEST(FxCatalog, HoldsTheBuiltInsThenTheRegisteredEffectsUnderDistinctNames) {
  const std::vector<std::string> names = namesOf(FxCatalog::registered());
  // 17 built-ins and 99 registered effects make 116. A mismatch ends the test here, before the
  // fixed positions below are read.
  ASSERT_EQ(names.size(), 116u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"sparkle", "aura", "ripple"}));
  // Index 16 is the last built-in, which puts the first registered effect at index 17.
  EXPECT_EQ(names[16], "shine");
  // A set drops repeats, so it reaches 116 only if no two effects share a name, built-ins
  // included.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 116u);

  const FxDescriptorList& registered = fxRegisteredEffects();
  ASSERT_EQ(registered.size(), 99u);
  EXPECT_EQ(registered.front()->name, "auroraVeil");
  EXPECT_EQ(registered.back()->name, "winWipe");
  // Compares pointers: the catalogue must list the very object the registry holds, not a copy of
  // it.
  EXPECT_EQ(FxCatalog::registered()[17], registered.front());

  // The joined list is the eight category lists in order.
  FxDescriptorList joined;
  // The sizes add up to the 99 above: 12 + 15 + 9 + 13 + 11 + 11 + 15 + 13. When one category
  // grows, its size here and both totals above have to change together.
  const std::pair<const FxDescriptorList*, std::size_t> parts[] = {
      {&fxAmbientEffects(), 12}, {&fxCelebrationEffects(), 15}, {&fxElementalEffects(), 9},
      {&fxEnergyEffects(), 13},  {&fxMagicEffects(), 11},       {&fxMaterialEffects(), 11},
      {&fxTouchEffects(), 15},   {&fxTransitionEffects(), 13}};
  for (const auto& [list, size] : parts) {
    EXPECT_EQ(list->size(), size);
    joined.insert(joined.end(), list->begin(), list->end());
  }
  // Also a comparison of pointers, element by element, so a category out of order fails even when
  // each size is right.
  EXPECT_EQ(joined, registered);
}

TEST(FxCatalog, EveryDefaultLiesWithinItsRange) {
  for (const FxDescriptor* d : FxCatalog::registered()) {
    // Starts empty for each effect, because names such as scale may recur across effects but not
    // within one.
    std::set<std::string> seen;
    for (const FxParam& p : d->params) {
      // The bounds are inclusive: progress of the transitions defaults to -1, which is also its
      // min.
      EXPECT_LE(p.min, p.max) << d->name << "." << p.name;
      EXPECT_GE(p.defaultValue, p.min) << d->name << "." << p.name;
      EXPECT_LE(p.defaultValue, p.max) << d->name << "." << p.name;
      EXPECT_TRUE(seen.insert(p.name).second) << d->name << " repeats " << p.name;
    }
    EXPECT_GE(d->cost, 1) << d->name;
    EXPECT_LE(d->cost, 3) << d->name;
    // Works in both directions: an effect with slots must name a slot kind, and one without slots
    // must have kind none.
    EXPECT_EQ(d->slotKind == FxSlotKind::none, d->slots == 0) << d->name;
    EXPECT_FALSE(d->description.empty()) << d->name;
  }
}

TEST(FxCatalog, FindsEffectsAndParametersByName) {
  // The index counts from 0, and a name the effect does not have gives -1.
  EXPECT_EQ(named("ripple").indexOf("life"), 2);
  EXPECT_EQ(named("sparkle").indexOf("speed"), -1);
  // Lookup takes the whole name in its exact case; otherwise the result is null, with no fallback
  // effect.
  EXPECT_EQ(FxCatalog::byName("nope"), nullptr);
  EXPECT_EQ(FxCatalog::byName(""), nullptr);
  EXPECT_EQ(FxCatalog::byName("Sparkle"), nullptr);
  EXPECT_EQ(named("shine").params[0].defaultValue, -1);
  // Values outside the range go to the nearest bound: -3 becomes -1 and 2 becomes 1.
  EXPECT_EQ(named("shine").params[0].clamp(-3), -1);
  EXPECT_EQ(named("shine").params[0].clamp(2), 1);
}

TEST(FxCatalog, RegisteredEffectsCarryTheirCategoriesColumns) {
  struct Spot {
    const char* effect;
    // Returns void because the ASSERT macros need that. A failed ASSERT leaves only its own
    // lambda, so the remaining spots are still checked.
    std::function<void(const FxDescriptor&)> check;
  };
  const Spot spots[] = {
      {"snowfall",
       [](const FxDescriptor& d) {
         // Asserted rather than expected, since the lines below read indexes 4 and 5.
         ASSERT_EQ(d.params.size(), 6u);
         EXPECT_EQ(d.params[4].name, "mood");
         EXPECT_EQ(d.params[4].defaultValue, 0.3);
         EXPECT_EQ(d.params[5].name, "pulse");
         EXPECT_EQ(d.shaderDir, "ambient");
         EXPECT_TRUE(d.qualityVariants);
       }},
      {"gel",
       [](const FxDescriptor& d) {
         const FxParam& p = d.params[static_cast<std::size_t>(d.indexOf("round"))];
         EXPECT_EQ(p.defaultValue, 0.5);
         EXPECT_EQ(p.min, 0);
         EXPECT_EQ(p.max, 1);
         EXPECT_EQ(d.params[0].defaultValue, 0);  // shape keeps the shared default
       }},
      {"membrane",
       [](const FxDescriptor& d) {
         // membrane replaces shared defaults with its own, here shape 1 where gel keeps 0. That is
         // why the comparison of material defaults further down leaves it out.
         EXPECT_EQ(d.params[0].name, "shape");
         EXPECT_EQ(d.params[0].defaultValue, 1);
         EXPECT_EQ(d.params[0].max, 3);
         EXPECT_EQ(d.params[4].defaultValue, 0.7);
         EXPECT_EQ(d.params[4].min, 0.05);
         EXPECT_EQ(d.params[5].defaultValue, 0.58);
         EXPECT_EQ(d.params[5].max, 0.96);
         EXPECT_EQ(d.params[3].defaultValue, 0.22);
       }},
      {"neonTube", [](const FxDescriptor& d) { EXPECT_EQ(d.params.size(), 18u); }},
      {"glass",
       [](const FxDescriptor& d) {
         // Indexes 0 to 11 are the block whose defaults the materials share, ending with light;
         // the five from strength on bring the total to 17.
         EXPECT_EQ(d.params.size(), 17u);
         EXPECT_EQ(d.params[11].name, "light");
         EXPECT_EQ(d.params[12].name, "strength");
         EXPECT_EQ(d.roles, (FxRolePair{FxRole::spark, FxRole::glow}));
       }},
      {"dissolve",
       [](const FxDescriptor& d) {
         // The two shared transition parameters plus five of its own.
         ASSERT_EQ(d.params.size(), 7u);
         EXPECT_EQ(d.params[0].name, "progress");
         EXPECT_EQ(d.params[0].defaultValue, -1);
         EXPECT_EQ(d.params[1].name, "phase");
         EXPECT_EQ(d.params[1].max, 2);
         // Exact comparison of doubles works because the value is stored from the same literal and
         // never computed.
         EXPECT_EQ(d.flashWeight, 0.03);
       }},
      {"shatter",
       [](const FxDescriptor& d) {
         EXPECT_TRUE(d.fallbackOnLow);
         EXPECT_EQ(d.cost, 3);
         EXPECT_EQ(d.params.size(), 8u);
       }},
      {"nova", [](const FxDescriptor& d) { EXPECT_EQ(d.soft, "ripple"); }},
      {"rippleField", [](const FxDescriptor& d) { EXPECT_EQ(d.soft, "touchRipple"); }},
      {"pushWave",
       [](const FxDescriptor& d) {
         EXPECT_EQ(d.soft, "touchRipple");
         EXPECT_EQ(d.flashWeight, 0.012);
       }},
      {"sparkBurst",
       [](const FxDescriptor& d) {
         EXPECT_EQ(d.soft, "touchRipple");
         EXPECT_EQ(d.playLength, 0);
         EXPECT_EQ(d.life, 1.5);
       }},
      {"touchRipple",
       [](const FxDescriptor& d) {
         // Other touch effects name touchRipple as their soft effect, while touchRipple names
         // none, so following the names ends here.
         EXPECT_FALSE(d.soft);
         EXPECT_TRUE(d.atlas);
         EXPECT_TRUE(d.easeTable);
         EXPECT_FALSE(d.qualityVariants);
         EXPECT_EQ(d.playLength, 0);
       }},
      {"inkTrail",
       [](const FxDescriptor& d) {
         EXPECT_TRUE(d.atlas);
         EXPECT_FALSE(d.easeTable);
         EXPECT_EQ(d.slotKind, FxSlotKind::points);
         EXPECT_EQ(d.drive, FxDrive::events);
         EXPECT_EQ(d.playLength, 0);  // touch effects never have a play length
       }},
      {"winWipe",
       [](const FxDescriptor& d) {
         EXPECT_EQ(d.playLength, 2);
         EXPECT_EQ(d.flashWeight, 0.04);
       }},
      {"coinShower",
       [](const FxDescriptor& d) {
         EXPECT_EQ(d.playLength, 3.2);
         EXPECT_EQ(d.blend, FxBlend::over);
         EXPECT_TRUE(d.fallbackOnLow);
       }},
      {"chargeRelease",
       [](const FxDescriptor& d) {
         EXPECT_EQ(d.drive, FxDrive::events);
         // Life and play length agree here, unlike in sparkBurst above, so both columns are
         // checked.
         EXPECT_EQ(d.life, 2.4);
         EXPECT_EQ(d.playLength, 2.4);
         EXPECT_EQ(d.flashWeight, 0.02);
       }},
      {"lightPillar",
       [](const FxDescriptor& d) {
         EXPECT_EQ(d.flashClass, FxFlashClass::soft);
         EXPECT_EQ(d.drive, FxDrive::continuous);
         // A soft flash class does not imply a weight: this continuous effect has class soft and
         // weight 0.
         EXPECT_EQ(d.flashWeight, 0);
       }},
      {"plasmaBall",
       [](const FxDescriptor& d) {
         EXPECT_TRUE(d.fallbackOnLow);
         EXPECT_EQ(d.playLength, 3);
       }},
      {"beamLaser", [](const FxDescriptor& d) { EXPECT_FALSE(d.qualityVariants); }},
      {"defeatFinisher",
       [](const FxDescriptor& d) {
         EXPECT_EQ(d.flashClass, FxFlashClass::soft);
         EXPECT_EQ(d.flashWeight, 0.02);
         EXPECT_EQ(d.blend, FxBlend::over);
       }},
      {"el_flame",
       [](const FxDescriptor& d) {
         // The category is ambient although the effect has an ElementalFx entry, so code that
         // filters by category meets it among the ambient effects.
         EXPECT_EQ(d.category, FxCategory::ambient);
         EXPECT_EQ(d.shaderDir, "");
         EXPECT_FALSE(d.qualityVariants);
         const ElementalFxEntry* e = ElementalFx::entry("el_flame");
         ASSERT_TRUE(e);
         EXPECT_EQ(e->label, "Flame");
         EXPECT_EQ(e->roles, (FxRolePair{FxRole::core, FxRole::glow}));
       }},
      {"el_lava",
       [](const FxDescriptor& d) {
         const ElementalFxEntry* e = ElementalFx::entry("el_lava");
         ASSERT_TRUE(e);
         EXPECT_EQ(e->descriptor, &d);  // one object in both lookups
         EXPECT_EQ(d.params[0].name, "level");
         EXPECT_EQ(d.params[0].defaultValue, 0.35);
       }},
      {"el_steam",
       [](const FxDescriptor& d) {
         // The descriptor's own roles are unset, so the pair has to be asked for through
         // ElementalFx.
         EXPECT_FALSE(d.roles);
         EXPECT_EQ(ElementalFx::pairFor("el_steam"), (FxRolePair{FxRole::spark, FxRole::core}));
       }},
  };
  for (const Spot& spot : spots) {
    // Adds the effect's name to each failure, which the checks themselves do not print.
    SCOPED_TRACE(spot.effect);
    spot.check(named(spot.effect));
  }
}

TEST(FxCatalog, FlagsThatSetAnEffectApartBelongToItAlone) {
  // Collects the names that carry each flag and compares whole sets, so a flag lost by its owner
  // fails just as one gained by another effect does.
  std::set<std::string> easeTable, transitionsOnLow, magicAtlas, materialsWithoutAtlas;
  for (const FxDescriptor* d : fxRegisteredEffects()) {
    if (d->easeTable) easeTable.insert(d->name);
    if (d->category == FxCategory::transition && d->fallbackOnLow) transitionsOnLow.insert(d->name);
    if (d->category == FxCategory::magic && d->atlas) magicAtlas.insert(d->name);
    if (d->category == FxCategory::material && !d->atlas) materialsWithoutAtlas.insert(d->name);
  }
  EXPECT_EQ(easeTable, (std::set<std::string>{"touchRipple"}));
  EXPECT_EQ(transitionsOnLow, (std::set<std::string>{"shatter"}));
  EXPECT_TRUE(magicAtlas.empty());
  EXPECT_TRUE(materialsWithoutAtlas.empty());
  for (const FxDescriptor* d : fxTransitionEffects()) {
    // Two shared parameters plus six own ones make 8; dissolve has five own ones and so 7.
    EXPECT_EQ(d->params.size(), d->name == "dissolve" ? 7u : 8u) << d->name;
    EXPECT_EQ(d->playLength, d->life) << d->name;
  }
  for (const FxDescriptor* d : fxMaterialEffects()) {
    // These two change some of the shared defaults on purpose, as the spot checks above show for
    // membrane's shape and gel's round.
    if (d->name == "gel" || d->name == "membrane") continue;
    for (std::size_t i = 0; i < 12; ++i) {
      // The first material serves as the reference, so changing a shared default for all of them
      // passes, while changing it for one fails.
      EXPECT_EQ(d->params[i].defaultValue, fxMaterialEffects()[0]->params[i].defaultValue)
          << d->name << "." << d->params[i].name;
    }
  }
}

}  // namespace
}  // namespace qv::fx
