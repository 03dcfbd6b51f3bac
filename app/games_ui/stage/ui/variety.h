// The per-game style variant on the stage: the backdrop's hue turned, and
// mirrored or enlarged, and the board faded in when a game starts and again
// when a new variant is derived.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "base/ui/effect_slot.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/style/style_variant.h"

class QGraphicsOpacityEffect;

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class VarietyEffect;

// Holds the pack background. Mirroring or a scale other than 1 turns it
// about its centre; a hue shift above 1° (not at minimal quality) goes
// through the variant's hue matrix, applied to the background's picture
// once per variant and picture, never per frame.
class VarietyBackdrop final : public QWidget {
 public:
  VarietyBackdrop(const StyleVariant& variant, StageQuality quality, QWidget* parent = nullptr);
  ~VarietyBackdrop() override;

  // Takes the background (null: none); the previous one is deleted.
  void setBackground(QWidget* background);
  QWidget* background() const noexcept { return background_; }
  void setVariant(const StyleVariant& variant, StageQuality quality);

  bool transformed() const noexcept;
  bool filtered() const noexcept;
  // How often the hue matrix ran over a picture.
  int filterRuns() const noexcept;
  // How many pictures were turned straight onto the stage.
  int turnsOntoStage() const noexcept;

  // The hue matrix over premultiplied pixels (alpha kept, colour clamped
  // to it).
  static void applyHueMatrix(QImage& image, const std::array<double, 20>& m);
  // The same from `source` into `target` (a distinct image, its buffer
  // reused when it has the size).
  // `opaque`, when given, tells whether every pixel of `source` was.
  static void applyHueMatrix(const QImage& source, QImage& target, const std::array<double, 20>& m,
                             bool* opaque = nullptr);
  // `source` mirrored or not and enlarged by `scale` (at least 1) about
  // its centre into `target`, as QPainter's smooth filter draws it, the
  // hue matrix applied first when given. With the matrix, `opaque` (when
  // given) tells whether every pixel it read was opaque, so `target` is.
  static void turnPicture(const QImage& source, QImage& target, bool mirror, double scale,
                          const std::array<double, 20>* hue, bool* opaque = nullptr);
  // `source` (ARGB32 premultiplied) turned as turnPicture turns it and
  // laid source-over onto `onto` (ARGB32 premultiplied or RGB32) with its
  // top left pixel at `at`, as the raster engine lays the turned picture
  // there: rows that read only opaque pixels written straight, the others
  // blended. `opaque` (when given) tells whether every row was written
  // straight. False, nothing done, where the picture does not lie within
  // `onto` or `scale` is under 1.
  static bool turnOnto(const QImage& source, QImage& onto, QPoint at, bool mirror, double scale,
                       const std::array<double, 20>* hue, bool* opaque = nullptr);
  // The pixels of a picture of `size` that turnPicture, turnOnto and
  // turnChanged read for this turn (`scale` at least 1): the rest of it
  // is never shown.
  static QRect turnReads(QSize size, bool mirror, double scale);
  // What turnChanged keeps from one picture to the next.
  struct TurnKept {
    QImage source;            // the picture last turned
    QImage turned;            // it through the hue matrix, where the turn mirrors or scales too
    bool turnedStale = true;  // turned again whole from `source` when next needed
    double share = 0;         // of the groups of eight that changed at the last call
  };
  // `target`, turned whole from `kept.source` by turnPicture with these
  // arguments (by applyHueMatrix where it neither mirrors nor scales),
  // brought up to `source`: only the pixels that read a pixel of `source`
  // that differs from the kept one are made again, and `kept` becomes
  // `source`'s. A backdrop that moves a little from frame to frame changes
  // a few pixels a row. `opaque` (when given) tells whether every pixel it
  // made again is. False, nothing done, where the kept picture or `target`
  // is not of `source`'s size and format or `scale` is under 1; false too
  // where more than `most` of the groups changed, `kept.source` then
  // `source` and `target` left to be turned whole.
  static bool turnChanged(const QImage& source, TurnKept& kept, QImage& target, bool mirror,
                          double scale, const std::array<double, 20>* hue, bool* opaque = nullptr,
                          double most = 1);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply();

  StyleVariant variant_;
  StageQuality quality_;
  QPointer<QWidget> background_;
  ui::EffectSlot<VarietyEffect> effect_{nullptr};  // on the background
  int filterRuns_ = 0;
  int turnsOntoStage_ = 0;
  friend class VarietyEffect;
};

// Holds the board and fades it in: 220 ms linear under reduced motion,
// else over the variant's entrance with an ease-out that ends at 70 %.
class VarietyBody final : public QWidget {
 public:
  VarietyBody(QWidget* board, const StyleVariant& variant, bool reduced, base::Scheduler& scheduler,
              const base::Clock& clock, QWidget* parent = nullptr);
  ~VarietyBody() override;

  // Replays the entrance when the variant's angle changed.
  void setVariant(const StyleVariant& variant, bool reduced);
  QWidget* board() const noexcept { return board_; }
  double opacity() const noexcept { return opacity_; }
  int durationMs() const noexcept { return durationMs_; }
  bool entering() const;
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  // The board's opacity at `ms` into an entrance.
  static double opacityAt(double ms, int durationMs, bool reduced);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void start();
  void step(double ms);

  QPointer<QWidget> board_;
  StyleVariant variant_;
  bool reduced_;
  int durationMs_ = 0;
  double opacity_ = 0;
  std::unique_ptr<ui::FrameTicker> ticker_;
  ui::EffectSlot<QGraphicsOpacityEffect> fade_;
};

}  // namespace qv::stage
