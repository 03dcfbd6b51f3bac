#pragma once
// Two thumbs on one track in the theme's slider look: a low and a high
// value between a minimum and a maximum, in whole steps. A press takes the
// nearer thumb; the thumbs never cross. It reports and keeps nothing more.

#include <QWidget>

#include <functional>

namespace qv::web {

class WebPairSlider : public QWidget {
 public:
  using Changed = std::function<void(double low, double high)>;
  WebPairSlider(double low, double high, double min, double max, int divisions, Changed onChanged,
                QWidget* parent = nullptr);
  double low() const { return valueAt(lowStep_); }
  double high() const { return valueAt(highStep_); }
  QSize sizeHint() const override { return {200, 24}; }
  QSize minimumSizeHint() const override { return {48, 24}; }
  // The centre of a thumb as painted (0: low, 1: high).
  double thumbX(int thumb) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  double valueAt(int step) const;
  int stepAt(double x) const;
  void moveThumb(int thumb, int step);
  double trackLeft() const;
  double trackRight() const;

  double min_;
  double max_;
  int divisions_;
  int lowStep_;
  int highStep_;
  int dragging_ = -1;
  int focusThumb_ = 0;
  Changed onChanged_;
};

}  // namespace qv::web
