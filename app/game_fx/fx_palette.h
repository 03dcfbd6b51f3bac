// The six-role colour palette every effect draws with, the rule that picks
// an effect's two colours from it, and the effect settings.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "game_fx/fx_descriptor.h"

namespace qv::fx {

struct FxPalette {
  std::string name;
  // Indexed by FxRole: core, glow, accent, spark, shade, ink.
  std::array<Argb, 6> colours{};

  static FxPalette moonlit();

  Argb colour(FxRole role) const noexcept { return colours[static_cast<std::size_t>(role)]; }
  Argb core() const noexcept { return colour(FxRole::core); }
  Argb glow() const noexcept { return colour(FxRole::glow); }
  Argb accent() const noexcept { return colour(FxRole::accent); }
  Argb spark() const noexcept { return colour(FxRole::spark); }
  Argb shade() const noexcept { return colour(FxRole::shade); }
  Argb ink() const noexcept { return colour(FxRole::ink); }

  // The roles of an effect's two colours by its name: the built-ins' table,
  // then the elemental table, else (core, glow).
  static FxRolePair pairFor(std::string_view effectName);
  // An explicit role pair wins over the name.
  Argb primaryFor(std::string_view effectName,
                  std::optional<FxRolePair> roles = std::nullopt) const;
  Argb secondaryFor(std::string_view effectName,
                    std::optional<FxRolePair> roles = std::nullopt) const;

  friend bool operator==(const FxPalette&, const FxPalette&) = default;
};

struct FxSettings {
  FxQuality quality = FxQuality::high;
  bool reduceMotion = false;
  bool limitFlashes = true;
  bool allowStrongFlashes = false;
  bool calm = false;
  FxPalette palette = FxPalette::moonlit();
  bool light = false;

  // The brightest flash effects may use: 0, 0.55 or 1.
  double flashCap() const noexcept;

  friend bool operator==(const FxSettings&, const FxSettings&) = default;
};

}  // namespace qv::fx
