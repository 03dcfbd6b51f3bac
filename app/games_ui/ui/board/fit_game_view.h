// A board laid out at least 300 wide: in a narrower space it is laid out
// 300 wide and scaled down to the space, from the top centre.
#pragma once

#include <QWidget>

namespace qv::games {

class ContentTransform;

class FitGameView final : public QWidget {
 public:
  static constexpr int kMinWidth = 300;

  // Takes the view.
  explicit FitGameView(QWidget* view, int minWidth = kMinWidth, QWidget* parent = nullptr);

  QWidget* view() const noexcept { return view_; }
  // 1 unless the space is narrower than the minimum width.
  double scale() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int viewHeightFor(int width) const;
  void layOut();

  QWidget* view_;
  int minWidth_;
  ContentTransform* transform_;
};

}  // namespace qv::games
