// Art by key for game views: the image of the best pack that supplies the
// key, or the built-in element. Returns at once; never fails.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

#include "games_art/art_keys.h"

namespace qv::games_art {

// What the games shell hands every game view.
using ArtBuilder = std::function<QWidget*(const QString& key, int skin)>;

// The resolver's art for a key (a new widget the caller owns).
QWidget* art(const QString& key, int skin = 0, QWidget* parent = nullptr);

// The built-in element for a key.
QWidget* tier0Art(const QString& key, int skin = 0, QWidget* parent = nullptr);
QWidget* buildTier0(const Tier0Art& spec, QWidget* parent = nullptr);

// A pack image, scaled to fit a square with its proportions kept.
class ArtImage : public QWidget {
 public:
  explicit ArtImage(QImage image, QWidget* parent = nullptr);
  const QImage& image() const { return image_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }
  QSize sizeHint() const override { return {64, 64}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

}  // namespace qv::games_art
