// A pack's small sample: its palette's two colours and "Style <n>". The
// style lab's pack chips and the games settings' pack choices show it.
#pragma once

#include <QWidget>

namespace qv::stage {

class StylePack;

class StyleSwatch final : public QWidget {
 public:
  static constexpr int kDot = 14;
  static constexpr int kGap = 3;
  StyleSwatch(const StylePack& pack, int number, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  const QString& text() const noexcept { return text_; }
  // The two dots' colours (the theme's without a palette).
  QColor primary() const;
  QColor secondary() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const StylePack& pack_;
  QString text_;
};

// The swatch drawn into an icon, for drop-downs that show text and icon.
QPixmap styleSwatchDots(const StylePack& pack, const QWidget* context);

}  // namespace qv::stage
