// Small pieces the card boards share.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

#include "base/ui/effect_slot.h"

namespace qv::stage {
class ScaleEffect;
}

namespace qv::games::card {

// Lays its content out at the content's natural width and draws it scaled
// down (never up) to fit the box, centred, at an opacity: a card face of
// 80 pixels on a smaller card. Input goes by the box's own widgets.
class ScaledToFit final : public QWidget {
 public:
  ScaledToFit(QWidget* content, int naturalWidth, double opacity = 1, QWidget* parent = nullptr);
  QWidget* content() const noexcept { return content_; }
  // The scale the content is drawn at, 1 when it fits.
  double scale() const noexcept { return scale_; }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int naturalHeight() const;
  void place();

  QWidget* content_;
  int natural_;
  double opacity_;
  double scale_ = 1;
  qv::ui::EffectSlot<stage::ScaleEffect> effect_;
};

// A drawn mark ("?", a heart, a bolt) as the icon a pack icon falls back on
// off the stage; made once per mark and colour.
QIcon markIcon(const QString& mark, QColor colour);

}  // namespace qv::games::card
