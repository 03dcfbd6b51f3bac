// The style pack interface with its default answers, what a pack's
// background and recipes are built from, and the plain pack "flat". View
// hooks name Qt types only by forward declaration, so this layer links no
// Qt; the views live in style/ui and in each pack's own folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/style/game_theme.h"

class QImage;
class QRect;
class QWidget;

namespace qv::base {
template <class T>
class ValueNotifier;
}

namespace qv::stage {

class AmbientDrive;
class StageTextStyle;
struct StageTurnSpec;

// A pack's liquid description; the stage reads its style only and hands
// the rest to the liquid layer.
struct LiquidSpec {
  LiquidStyle style = LiquidStyle::neon;
  Argb a = 0, b = 0, c = 0;
  int n = 0;
  double x = 0, y = 0;
  std::optional<std::vector<Argb>> colours;
};

struct Offset {
  double x = 0;
  double y = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

// What a pack background is built from.
struct StageBuildCtx {
  StageState state;
  int styleSeed = 0;
  bool reducedMotion = false;
  StageQuality quality = StageQuality::full;
  const base::ValueNotifier<double>* clock = nullptr;
  const base::ValueNotifier<Offset>* parallax = nullptr;
  AmbientDrive* ambient = nullptr;
};

// A pack background that follows its stage in place: the stage view hands
// it each new build context instead of building it again, so what it
// animates (a tint, the moment of a turn change) carries over.
class StageBackground {
 public:
  virtual ~StageBackground() = default;
  virtual void setContext(const StageBuildCtx& ctx) = 0;
};

// A background whose paint (its children's included) is one picture of
// its own laid at its origin: an effect over it may take that picture
// instead of having Qt draw the widget into a new one every frame.
class PictureBackground {
 public:
  virtual ~PictureBackground() = default;
  // The picture its paint and its children's would lay down now on a
  // device of `ratio` pixels a point, drawn first where it is out of date,
  // and a count that moves whenever it is drawn anew; null where their
  // paint would be anything else.
  virtual const QImage* currentPicture(double ratio, std::uint64_t& serial) = 0;
  // The same for a reader of `reads` (device pixels) alone: the picture
  // need be up to date only there (pixels elsewhere may be left from an
  // earlier one), and the count moves whenever any pixel there may have.
  virtual const QImage* currentPictureFor(double ratio, std::uint64_t& serial, const QRect& reads) {
    (void)reads;
    return currentPicture(ratio, serial);
  }
};

class StylePack {
 public:
  virtual ~StylePack() = default;

  virtual std::string_view id() const = 0;
  virtual std::optional<LiquidSpec> liquid() const { return std::nullopt; }
  virtual std::optional<Argb> seed() const { return std::nullopt; }
  virtual Brightness brightness() const { return Brightness::dark; }
  // The given theme with a scheme generated from the seed; unchanged for a
  // pack without one.
  virtual GameTheme themeFor(const GameTheme& theme) const;
  virtual std::vector<Argb> fxColors() const = 0;
  // Null: no background of its own.
  virtual QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const;
  // Stage event → particle recipe name; empty unless the pack overrides it.
  virtual const std::map<StageEvent, std::string>& fx() const;
  // None: the stock recipe of that name.
  virtual std::optional<FxRecipe> fxRecipe(std::string_view name, const StageFxCtx& ctx) const;
  virtual std::string_view pointerFx() const { return "ripple"; }
  virtual std::optional<std::string_view> pointerTrailFx() const { return std::nullopt; }
  virtual TurnVariant turnDefault() const { return TurnVariant::classic; }
  // Null: nothing is drawn.
  virtual QWidget* turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const;
  virtual int turnTransitionDurationMs() const { return 750; }
  virtual std::set<TurnExtra> extrasDefault() const { return {}; }
  virtual StageWinStyle winStyle() const { return StageWinStyle::youWin; }
  // Null: the plain stage text style.
  virtual const StageTextStyle* bannerStyle() const { return nullptr; }
};

// The plain look: no liquid, the surrounding theme unchanged, white
// particles at 70 %, and a mood-tinted gradient background (style/ui).
class FlatStylePack final : public StylePack {
 public:
  static constexpr Argb kFxColour = 0xB3FFFFFF;  // white, alpha 179
  using BackgroundBuilder = QWidget* (*)(QWidget* parent, const StageBuildCtx& ctx);

  std::string_view id() const override { return "flat"; }
  GameTheme themeFor(const GameTheme& theme) const override { return theme; }
  std::vector<Argb> fxColors() const override { return {kFxColour}; }
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;

  // The view layer registers the flat background here.
  static void setBackgroundBuilder(BackgroundBuilder builder) noexcept;
};

// The answers every one of the thirteen other packs gives by its id
// (brightness, pointer effects, turn display, extras, win banner, banner
// transition length); pack classes derive from it.
class CatalogPack : public StylePack {
 public:
  explicit CatalogPack(std::string id) : id_(std::move(id)) {}
  std::string_view id() const override { return id_; }
  Brightness brightness() const override;
  std::string_view pointerFx() const override;
  std::optional<std::string_view> pointerTrailFx() const override;
  TurnVariant turnDefault() const override;
  std::set<TurnExtra> extrasDefault() const override;
  StageWinStyle winStyle() const override;
  int turnTransitionDurationMs() const override;

 private:
  std::string id_;
};

}  // namespace qv::stage
