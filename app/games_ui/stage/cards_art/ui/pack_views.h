// Icons, dice and card faces in the look of the stage's pack. On a stage
// whose pack has a liquid look they paint with the pack painters; off the
// stage or under the flat pack they show the plain look: the toolkit icon,
// the game-art die and card face.
#pragma once

#include <QIcon>
#include <QWidget>

#include <optional>
#include <string>

#include "base/broadcast.h"
#include "games_ui/stage/cards_art/card_face.h"
#include "games_ui/stage/cards_art/die_painter.h"
#include "games_ui/stage/cards_art/pack_icon.h"

namespace qv::games_art {
class ArtCardFace;
class ArtDie;
}  // namespace qv::games_art

namespace qv::stage {

class StageScope;

// The pack a view paints with: none off the stage or under a pack without
// a liquid look.
struct PackContext {
  static std::optional<Pack> of(const QWidget* context);
};

// Follows the stage a view sits in: its scope's changes and builds (the
// pack, theme or quality may have moved) call `restyle`.
class PackView : public QWidget {
 public:
  explicit PackView(QWidget* parent = nullptr);
  const std::optional<Pack>& pack() const noexcept { return pack_; }
  // How often the view asked to be repainted because its painter changed.
  int restyles() const noexcept { return restyles_; }

 protected:
  bool event(QEvent* e) override;
  // The pack may have changed; the view compares its painters.
  virtual void restyle() = 0;
  void refresh();
  void repaintForStyle();

 private:
  void attach(StageScope* scope);

  StageScope* scope_ = nullptr;
  base::Subscription scopeSub_, builtSub_;
  std::optional<Pack> pack_;
  int restyles_ = 0;
};

class PackIcon final : public PackView {
 public:
  PackIcon(std::string name, PackCue cue, double size, QIcon fallback, QWidget* parent = nullptr);
  const std::optional<IconPainter>& painter() const noexcept { return painter_; }
  void set(std::string name, PackCue cue);
  QSize sizeHint() const override;

 protected:
  void restyle() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  PackCue cue_;
  double size_;
  QIcon fallback_;
  std::optional<IconPainter> painter_;
};

class PackFaceArt final : public PackView {
 public:
  PackFaceArt(std::string name, PackCue cue, QWidget* parent = nullptr);
  const std::optional<FacePainter>& painter() const noexcept { return painter_; }
  // The game-art face shown without a pack; null with one.
  games_art::ArtCardFace* fallback() const noexcept { return fallback_; }
  void set(std::string name, PackCue cue);
  QSize sizeHint() const override { return {80, 112}; }

 protected:
  void restyle() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::string name_;
  PackCue cue_;
  std::optional<FacePainter> painter_;
  games_art::ArtCardFace* fallback_ = nullptr;
};

class PackDie final : public PackView {
 public:
  PackDie(int face, PackCue cue, bool counts = false, QWidget* parent = nullptr);
  const std::optional<DiePainter>& painter() const noexcept { return painter_; }
  games_art::ArtDie* fallback() const noexcept { return fallback_; }
  void set(int face, PackCue cue, bool counts);
  QSize sizeHint() const override { return {48, 48}; }
  static int clampFace(int face) noexcept;

 protected:
  void restyle() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int face_;
  PackCue cue_;
  bool counts_;
  std::optional<DiePainter> painter_;
  games_art::ArtDie* fallback_ = nullptr;
};

}  // namespace qv::stage
