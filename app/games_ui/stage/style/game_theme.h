// The colour and text roles game views read. The surrounding theme comes
// from the application's web look (style/ui); packs with a seed colour get
// a scheme from our own tonal generator, which is visual only: nothing
// stored or sent depends on its exact colours.
#pragma once

#include <cstdint>
#include <optional>

namespace qv::stage {

using Argb = std::uint32_t;

enum class Brightness { light, dark };

struct GameColorScheme {
  Brightness brightness = Brightness::dark;
  Argb primary = 0;
  Argb onPrimary = 0;
  std::optional<Argb> primaryContainer;
  Argb secondary = 0;
  Argb onSecondary = 0;
  std::optional<Argb> tertiaryContainer;
  Argb error = 0;
  std::optional<Argb> errorContainer;
  Argb surface = 0;
  Argb onSurface = 0;
  std::optional<Argb> surfaceContainerHighest;
  Argb outline = 0;
  friend bool operator==(const GameColorScheme&, const GameColorScheme&) = default;
};

struct GameTextRoles {
  double body = 16;
  double label = 14;
  double title = 22;
  double display = 32;
  Argb colour = 0;
  friend bool operator==(const GameTextRoles&, const GameTextRoles&) = default;
};

struct GameTheme {
  GameColorScheme scheme;
  GameTextRoles text;

  // A scheme of tones around the seed's hue; text takes the on-surface
  // colour.
  static GameTheme fromSeed(Argb seed, Brightness brightness);
  // This theme with another scheme; the text colour follows when the
  // brightness changes.
  GameTheme withScheme(const GameColorScheme& scheme) const;
  friend bool operator==(const GameTheme&, const GameTheme&) = default;
};

}  // namespace qv::stage
