// The tier-0 art as widgets. Each keeps its picture's parameters in a
// repaint key and repaints only when a setter changes that key. Width over
// height is fixed per element (height for width).
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "games_art/art_keys.h"

class QPainter;

namespace qv::games_art {

// An element whose whole box is painted by a function of the size.
class ArtElement : public QWidget {
 public:
  using PaintFn = std::function<void(QPainter&, QSizeF)>;

  ArtElement(QString repaintKey, PaintFn paint, double aspect = 1, QWidget* parent = nullptr);

  const QString& repaintKey() const { return key_; }
  double aspect() const { return aspect_; }
  // Takes the new painting; asks for a repaint only when the key differs.
  void setPainting(QString repaintKey, PaintFn paint);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A child shown centred over the painting (tiles and pads).
  void setCentredChild(QWidget* child);

 private:
  QString key_;
  PaintFn paint_;
  double aspect_;
};

class ArtCardBack : public ArtElement {
 public:
  explicit ArtCardBack(int skin = 0, QWidget* parent = nullptr);
  int skin() const { return skin_; }
  void setSkin(int skin);

 private:
  void refresh();
  int skin_;
};

class ArtCardFace : public ArtElement {
 public:
  ArtCardFace(QString icon, int skin = 0, QWidget* parent = nullptr);
  const QString& icon() const { return icon_; }
  int skin() const { return skin_; }
  void setIcon(QString icon);
  void setSkin(int skin);

 private:
  void refresh();
  QString icon_;
  int skin_;
};

class ArtTile : public ArtElement {
 public:
  explicit ArtTile(int skin = 0, QWidget* child = nullptr, bool highlighted = false,
                   QWidget* parent = nullptr);
  int skin() const { return skin_; }
  bool highlighted() const { return highlighted_; }
  void setSkin(int skin);
  void setHighlighted(bool highlighted);
  void setChild(QWidget* child) { setCentredChild(child); }

 private:
  void refresh();
  int skin_;
  bool highlighted_;
};

class ArtPad : public ArtElement {
 public:
  explicit ArtPad(int skin = 0, bool lit = false, QWidget* child = nullptr,
                  QWidget* parent = nullptr);
  int skin() const { return skin_; }
  bool lit() const { return lit_; }
  void setSkin(int skin);
  void setLit(bool lit);
  void setChild(QWidget* child) { setCentredChild(child); }

 private:
  void refresh();
  int skin_;
  bool lit_;
};

class ArtMark : public ArtElement {
 public:
  ArtMark(ArtMarkKind kind, int skin = 0, QWidget* parent = nullptr);
  ArtMarkKind kind() const { return kind_; }
  int skin() const { return skin_; }
  void setKind(ArtMarkKind kind);
  void setSkin(int skin);

 private:
  void refresh();
  ArtMarkKind kind_;
  int skin_;
};

class ArtDie : public ArtElement {
 public:
  explicit ArtDie(int value, int skin = 0, QWidget* parent = nullptr);
  int value() const { return value_; }
  int skin() const { return skin_; }
  void setValue(int value);
  void setSkin(int skin);

 private:
  void refresh();
  int value_;
  int skin_;
};

class ArtPlaceholder : public ArtElement {
 public:
  explicit ArtPlaceholder(QString artKey, int skin = 0, QWidget* parent = nullptr);
  const QString& artKey() const { return artKey_; }
  int skin() const { return skin_; }
  void setSkin(int skin);

 private:
  void refresh();
  QString artKey_;
  std::string keyUtf8_;
  int skin_;
};

}  // namespace qv::games_art
