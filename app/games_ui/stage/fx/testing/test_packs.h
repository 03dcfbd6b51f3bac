// Stand-ins for the thirteen liquid packs in tests: each id gets a pack of
// its liquid style with the style's palette, installed while the object
// lives (the pack registry is the process's).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/style/style_packs.h"

namespace qv::stage::testing {

class TestLiquidPack : public CatalogPack {
 public:
  // View tests draw a background of their own; none by default.
  using BackgroundHook = QWidget* (*)(QWidget* parent, const StageBuildCtx& ctx, LiquidStyle style);
  static BackgroundHook& backgroundHook() {
    static BackgroundHook hook = nullptr;
    return hook;
  }

  TestLiquidPack(std::string id, LiquidStyle style) : CatalogPack(std::move(id)), style_(style) {}
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override {
    return backgroundHook() != nullptr ? backgroundHook()(parent, ctx, style_) : nullptr;
  }
  std::optional<LiquidSpec> liquid() const override {
    const PackPalette& p = PackPalette::of(style_);
    LiquidSpec spec;
    spec.style = style_;
    spec.a = p.primary;
    spec.b = p.secondary;
    spec.c = p.good;
    spec.n = 6;
    spec.x = 0.16;
    spec.y = 1.0;
    return spec;
  }
  std::vector<Argb> fxColors() const override {
    const PackPalette& p = PackPalette::of(style_);
    return {p.primary, p.secondary, p.good};
  }

 private:
  LiquidStyle style_;
};

inline constexpr std::pair<const char*, LiquidStyle> kTestPackStyles[] = {
    {"neon", LiquidStyle::neon},
    {"glass", LiquidStyle::glass},
    {"paper", LiquidStyle::paper},
    {"ink", LiquidStyle::ink},
    {"candy", LiquidStyle::candy},
    {"cosmic", LiquidStyle::cosmic},
    {"holo", LiquidStyle::holo},
    {"retro_handheld", LiquidStyle::retro},
    {"stained_glass", LiquidStyle::stained},
    {"clay_felt", LiquidStyle::clay},
    {"blueprint", LiquidStyle::blueprint},
    {"sunset_synthwave", LiquidStyle::sunset},
    {"origami", LiquidStyle::origami},
};

struct TestPacks {
  TestPacks() {
    for (const auto& [id, style] : kTestPackStyles) {
      StylePacks::install(std::make_unique<TestLiquidPack>(id, style));
    }
  }
  ~TestPacks() { StylePacks::resetForTest(); }
  TestPacks(const TestPacks&) = delete;
  TestPacks& operator=(const TestPacks&) = delete;
};

}  // namespace qv::stage::testing
