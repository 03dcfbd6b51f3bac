// The background of the cosmic, holo and ink packs: the calm backdrop of
// the style with the pack's ambient painter over it in a layer of its own,
// whose picture is kept until the clock, the size or the painter moves.
// Under reduced motion the painter has no clock: painted once, at rest.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "base/subscription.h"
#include "games_ui/stage/packs/hooks/lg_common.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

class CalmBackdrop;

class LgAmbient final : public QWidget, public StageBackground, public PictureBackground {
 public:
  LgAmbient(const StageBuildCtx& ctx, LiquidStyle style, LgAmbientMaker makePainter,
            QWidget* parent = nullptr);
  ~LgAmbient() override;

  // A new build: the backdrop follows it; the painter is made again and
  // replaces the old one only where the repaint rule says so.
  void setContext(const StageBuildCtx& ctx) override;

  LiquidStyle style() const noexcept { return style_; }
  CalmBackdrop* backdrop() const noexcept { return backdrop_; }
  const LgAmbientPainter& painter() const noexcept { return *painter_; }
  // Pictures the painter layer drew (tests).
  int renders() const noexcept;
  QWidget* layer() const noexcept;
  // The backdrop's picture with the layer's laid over it.
  const QImage* currentPicture(double ratio, std::uint64_t& serial) override;
  const QImage* currentPictureFor(double ratio, std::uint64_t& serial, const QRect& reads) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Layer;
  void listen();

  StageBuildCtx ctx_;
  LiquidStyle style_;
  LgAmbientMaker make_;
  std::unique_ptr<AmbientDrive> ownDrive_;
  AmbientDrive* drive_;
  std::unique_ptr<LgAmbientPainter> painter_;
  CalmBackdrop* backdrop_;
  Layer* layer_;
  base::Subscription clockSub_;
  QImage picture_;  // for currentPicture
  // The backdrop's inputs and the layer's count it was composed from.
  std::optional<std::tuple<std::optional<double>, std::uint64_t, int>> pictureOf_;
  QRect within_;  // where picture_ is up to date
  std::uint64_t pictures_ = 0;
};

}  // namespace qv::stage
