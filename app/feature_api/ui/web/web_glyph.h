// A vector icon of the web-style controls: a path text for a 24-unit box,
// filled in one colour in a square of the given size. Hidden from assistive
// technology: the control around it gives the label.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace qv::web {

namespace glyphs {
inline const QString kChevron = QStringLiteral("M16.59 8.59 12 13.17 7.41 8.59 6 10l6 6 6-6Z");
extern const QString kSettingsGear;
}  // namespace glyphs

class WebGlyph : public QWidget {
 public:
  WebGlyph(QString path, double size, QColor color, QWidget* parent = nullptr);
  void setColor(QColor color);
  void setPath(QString path);
  const QString& path() const { return path_; }
  const QColor& color() const { return color_; }
  QSize sizeHint() const override;

  // Paints the path scaled from 24 units onto `box`.
  static void paintGlyph(QPainter& painter, const QString& path, const QRectF& box,
                         const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString path_;
  double size_;
  QColor color_;
};

}  // namespace qv::web
