// The colour and text roles game views read. The surrounding theme comes
// from the application's web look (style/ui); packs with a seed colour get
// a scheme from our own tonal generator, which is visual only: nothing
// stored or sent depends on its exact colours.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QPainterPath;
class QRectF;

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
  // The remaining roles of a complete scheme; absent ones are derived by
  // the views from those above.
  std::optional<Argb> onPrimaryContainer;
  std::optional<Argb> secondaryContainer;
  std::optional<Argb> onSecondaryContainer;
  std::optional<Argb> tertiary;
  std::optional<Argb> onTertiary;
  std::optional<Argb> onTertiaryContainer;
  std::optional<Argb> onError;
  std::optional<Argb> onErrorContainer;
  std::optional<Argb> onSurfaceVariant;
  std::optional<Argb> surfaceDim;
  std::optional<Argb> surfaceBright;
  std::optional<Argb> surfaceContainerLowest;
  std::optional<Argb> surfaceContainerLow;
  std::optional<Argb> surfaceContainer;
  std::optional<Argb> surfaceContainerHigh;
  std::optional<Argb> outlineVariant;
  std::optional<Argb> shadow;
  std::optional<Argb> scrim;
  std::optional<Argb> inverseSurface;
  std::optional<Argb> onInverseSurface;
  std::optional<Argb> inversePrimary;
  friend bool operator==(const GameColorScheme&, const GameColorScheme&) = default;

  // A highlighted control's fill and the ink for text on it: without a
  // container role the fill is the primary, and its ink the on-primary.
  Argb primaryContainerFill() const noexcept { return primaryContainer.value_or(primary); }
  Argb onPrimaryContainerInk() const noexcept {
    return primaryContainer ? onPrimaryContainer.value_or(onSurface) : onPrimary;
  }
  // A selected chip's or segment's fill and its ink, taken as one pair.
  Argb secondaryContainerFill() const noexcept { return secondaryContainer.value_or(primary); }
  Argb onSecondaryContainerInk() const noexcept {
    return secondaryContainer ? onSecondaryContainer.value_or(onSurface) : onPrimary;
  }
  // Laid under on-surface text that has no fill of its own: on a stage the
  // ground is what the backdrop draws there, which a pack's mood may make
  // far lighter or darker than the surface the ink was chosen for.
  Argb textGround() const noexcept { return (surface & 0x00FFFFFFu) | (Argb{235} << 24); }
  // Text in the accent on the stage (text and outlined buttons): the
  // primary, stepped toward the on-surface until it reads at 4.5:1 on the
  // dimmest surface shaded as the stage's backdrop shades it.
  Argb accentInk() const noexcept;
};

// Weights of the heavier text roles a pack sets; absent ones keep the
// toolkit's.
struct GameTextWeights {
  std::optional<int> headlineLarge, headlineMedium, titleLarge, titleMedium, labelLarge;
  friend bool operator==(const GameTextWeights&, const GameTextWeights&) = default;
};

struct GameTextRoles {
  double body = 16;
  double label = 14;
  double title = 22;
  double display = 32;
  Argb colour = 0;
  GameTextWeights weights;
  friend bool operator==(const GameTextRoles&, const GameTextRoles&) = default;
};

// A border that paints a control's whole plate (body and rim), with the
// room it keeps from the content. Views only call it.
class SurfaceShape {
 public:
  virtual ~SurfaceShape() = default;
  virtual void paint(QPainter& canvas, const QRectF& rect) const = 0;
  virtual void outerPath(QPainterPath& out, const QRectF& rect) const = 0;
  virtual double inset() const = 0;
  virtual std::shared_ptr<const SurfaceShape> copy() const = 0;
};
using ShapePtr = std::shared_ptr<const SurfaceShape>;

struct ControlState {
  bool pressed = false;
  bool hovered = false;
  bool disabled = false;
};
using StateShape = std::function<ShapePtr(ControlState)>;

struct ButtonTheme {
  StateShape shape;  // asked again for every state
  Argb foreground = 0;
  Argb disabledForeground = 0;
  Argb background = 0;
  Argb surfaceTint = 0;
  Argb shadow = 0;
  Argb overlay = 0;  // hover and press highlight
  double elevation = 0;
  double minWidth = 0, minHeight = 0;
};

struct CardTheme {
  Argb colour = 0;
  ShapePtr shape;
  std::optional<double> elevation;  // none: the control's own
};

struct DialogTheme {
  ShapePtr shape;
  Argb background = 0;
  Argb surfaceTint = 0;
};

struct ChipTheme {
  Argb background = 0;
  Argb selected = 0;
  Argb disabled = 0;
  Argb checkmark = 0;
  Argb label = 0;
  Argb secondaryLabel = 0;
  ShapePtr shape;
};

struct ListTileTheme {
  ShapePtr shape;
  Argb icon = 0;
  Argb text = 0;
  Argb tile = 0;
};

// What a stage theme sets beyond colours and text: the control looks.
struct GameControlTheme {
  Argb pageBackground = 0;
  Argb canvas = 0;
  Argb divider = 0;
  Argb icon = 0;
  Argb displayText = 0;
  std::optional<CardTheme> card;
  std::optional<DialogTheme> dialog;
  std::optional<ChipTheme> chip;
  std::optional<ListTileTheme> listTile;
  std::optional<ButtonTheme> filledButton, elevatedButton, outlinedButton, textButton;
};

struct GameTheme {
  GameColorScheme scheme;
  GameTextRoles text;
  // Null: the surrounding toolkit's own control looks. Compared by
  // identity.
  std::shared_ptr<const GameControlTheme> controls;

  // A scheme of tones around the seed's hue; text takes the on-surface
  // colour.
  static GameTheme fromSeed(Argb seed, Brightness brightness);
  // This theme with another scheme; the text colour follows when the
  // brightness changes.
  GameTheme withScheme(const GameColorScheme& scheme) const;
  friend bool operator==(const GameTheme&, const GameTheme&) = default;
};

}  // namespace qv::stage
