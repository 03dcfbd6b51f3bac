// A full page crediting the art packs the resolver found. Built once from
// the packs of the last load; it does not follow later loads.
#pragma once

#include <QCoroTask>
#include <QFrame>
#include <QWidget>

#include "games_art/art_pack_manifest.h"

class QLabel;

namespace qv::games_art {

inline constexpr const char* kBuiltInArt = "Built-in, no third-party art";
inline constexpr const char* kDrawnInCode = "Drawn and synthesized in code. No third-party assets.";

// One pack's card: name, then its tier, source and licence lines.
class PackTile : public QFrame {
 public:
  explicit PackTile(const ArtPackManifest& pack, QWidget* parent = nullptr);
};

class GameCreditsPage : public QWidget {
 public:
  explicit GameCreditsPage(QWidget* parent = nullptr);

 private:
  void back();
};

// Pushes the page on the navigator of `context`; completes when it closes.
QCoro::Task<> showGameCreditsPage(QWidget* context);

}  // namespace qv::games_art
