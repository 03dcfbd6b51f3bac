// Every glyph as an icon in every style (and an unknown name, which draws
// the default ring), card faces for each cue, and dice 1 to 6 plain and
// marked, each style on its own background.
#include "cards_art_pages.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "games_ui/stage/cards_art/card_face.h"
#include "games_ui/stage/cards_art/die_painter.h"
#include "games_ui/stage/cards_art/glyph.h"
#include "games_ui/stage/cards_art/pack_icon.h"
#include "games_ui/stage/paint/testing/golden.h"

namespace {

using qv::stage::LiquidStyle;
using qv::stage::Pack;
using qv::stage::PackCue;

// The left kLabel pixels hold the style names and the top kHead pixels the column titles, so a
// cell starts at x = kLabel + column * kCell and y = kHead + row * kCell on every page here.
constexpr int kLabel = 84, kHead = 22;
// faces() indexes this array and kCueCards with 0 up to kPackCueCount - 1 and casts the same index
// to PackCue, so both need an entry for each cue, in the order of the enum.
constexpr const char* kCueNames[] = {"mine", "opp", "good", "bad", "neutral"};
// A card for each cue, as the card duel deals them.
constexpr const char* kCueCards[] = {"crown", "flame", "heart", "bolt", "eye"};

// Centres each title in a box `cell` wide, starting right of the label column: with cells of 56,
// the third title starts at 84 + 2 * 56 = 196. The pen and font stay changed afterwards;
// styleRow() sets its own.
void header(QPainter& p, int width, const std::vector<QString>& titles, int cell) {
  p.fillRect(QRect(0, 0, width, kHead), QColor(0x20, 0x20, 0x24));
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(10);
  p.setFont(font);
  for (std::size_t i = 0; i < titles.size(); ++i)
    p.drawText(QRectF(kLabel + double(i) * cell, 0, cell, kHead), Qt::AlignCenter, titles[i]);
}

// Fills the full width of the row, label column included, so it has to run before the cells of
// that row are painted or it would cover them.
void styleRow(QPainter& p, int width, double top, int height, LiquidStyle style) {
  const qv::stage::PackPalette& pal = qv::stage::PackPalette::of(style);
  p.fillRect(QRectF(0, top, width, height), QColor::fromRgba(pal.background));
  p.setPen(QColor::fromRgba(pal.text));
  QFont font = p.font();
  font.setPixelSize(13);
  p.setFont(font);
  // The name is built from its data and length, so nothing relies on a terminating null.
  p.drawText(
      QRectF(8, top, kLabel - 8, height), Qt::AlignVCenter | Qt::AlignLeft,
      QString::fromLatin1(qv::stage::nameOf(style).data(), int(qv::stage::nameOf(style).size())));
}

QImage icons() {
  constexpr int kCell = 56, kIcon = 48;
  std::vector<QString> names;
  for (std::string_view n : qv::stage::glyphNames())
    names.push_back(QString::fromUtf8(n.data(), int(n.size())));
  // Added before the width is worked out, so the unknown name gets a column of its own at the
  // right end.
  names.push_back(QStringLiteral("dragon"));
  const int width = kLabel + int(names.size()) * kCell;
  const int height = kHead + qv::stage::kLiquidStyleCount * kCell;
  return qv::stage::testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, names, kCell);
    for (int s = 0; s < qv::stage::kLiquidStyleCount; ++s) {
      const auto style = LiquidStyle(s);
      const double top = kHead + s * kCell;
      styleRow(p, width, top, kCell, style);
      for (std::size_t i = 0; i < names.size(); ++i) {
        // The origin moves to the corner of this icon only; without the save and restore the
        // offsets would add up from cell to cell.
        p.save();
        // Half of the spare space goes to each side, (56 - 48) / 2 = 4. The second glyph in the
        // third style thus starts at x = 84 + 56 + 4 = 144 and y = 22 + 112 + 4 = 138.
        p.translate(kLabel + double(i) * kCell + (kCell - kIcon) / 2.0,
                    top + (kCell - kIcon) / 2.0);
        qv::stage::IconPainter{Pack::ofStyle(style), names[i].toStdString(), PackCue::mine}.paint(
            p, QSizeF(kIcon, kIcon));
        p.restore();
      }
    }
  });
}

QImage faces() {
  constexpr int kCell = 128, kFace = 120;
  std::vector<QString> titles;
  // The titles follow the cue index, as the columns below do, so a title always stands over its
  // own card.
  for (int c = 0; c < qv::stage::kPackCueCount; ++c)
    titles.push_back(QStringLiteral("%1: %2").arg(kCueNames[c], kCueCards[c]));
  const int width = kLabel + qv::stage::kPackCueCount * kCell;
  const int height = kHead + qv::stage::kLiquidStyleCount * kCell;
  return qv::stage::testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, titles, kCell);
    for (int s = 0; s < qv::stage::kLiquidStyleCount; ++s) {
      const auto style = LiquidStyle(s);
      const double top = kHead + s * kCell;
      styleRow(p, width, top, kCell, style);
      for (int c = 0; c < qv::stage::kPackCueCount; ++c) {
        p.save();
        p.translate(kLabel + c * kCell + (kCell - kFace) / 2.0, top + (kCell - kFace) / 2.0);
        qv::stage::FacePainter{Pack::ofStyle(style), kCueCards[c], PackCue(c)}.paint(
            p, QSizeF(kFace, kFace));
        p.restore();
      }
    }
  });
}

QImage dice() {
  constexpr int kCell = 64, kDie = 56;
  std::vector<QString> titles;
  // Six plain titles come first, then six marked ones. The drawing loop relies on this order when
  // it turns a column back into a face and a mark.
  for (int marked = 0; marked < 2; ++marked)
    for (int f = 1; f <= 6; ++f)
      titles.push_back(marked ? QStringLiteral("%1 ✓").arg(f) : QString::number(f));
  const int width = kLabel + 12 * kCell;
  const int height = kHead + qv::stage::kLiquidStyleCount * kCell;
  return qv::stage::testing::renderImage(QSize(width, height), [&](QPainter& p) {
    header(p, width, titles, kCell);
    for (int s = 0; s < qv::stage::kLiquidStyleCount; ++s) {
      const auto style = LiquidStyle(s);
      const Pack pack = Pack::ofStyle(style);
      const double top = kHead + s * kCell;
      styleRow(p, width, top, kCell, style);
      for (int i = 0; i < 12; ++i) {
        p.save();
        p.translate(kLabel + i * kCell + (kCell - kDie) / 2.0, top + (kCell - kDie) / 2.0);
        // The die has no body of its own: the board's tile lies under it.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(pack.palette->raised));
        p.drawRoundedRect(QRectF(0, 0, kDie, kDie), 8, 8);
        // Column i gives the face i % 6 + 1 and is marked from i = 6 on: column 8 is a marked 3,
        // under the title made for marked = 1, f = 3.
        qv::stage::DiePainter{pack, i % 6 + 1, PackCue::mine, i >= 6}.paint(p, QSizeF(kDie, kDie));
        p.restore();
      }
    }
  });
}

}  // namespace

int runCardsArtPages(const QString& out, const QString& check) {
  // The name serves as the file name when writing and as the golden's name when checking. The
  // functions are only stored here; each page is drawn when the loop reaches it.
  const std::vector<std::pair<QString, std::function<QImage()>>> pages = {
      {QStringLiteral("icons"), icons},
      {QStringLiteral("faces"), faces},
      {QStringLiteral("dice"), dice},
  };
  const QString sub = QStringLiteral("cards_art");
  const QString dir = QDir(check.isEmpty() ? out : check).filePath(sub);
  // Only writing creates the directory; a check leaves the golden tree as it is. If it can't be
  // created, no page is drawn and all of them count as failed.
  if (check.isEmpty() && !QDir().mkpath(dir)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
    return int(pages.size());
  }
  int failures = 0;
  for (const auto& [name, draw] : pages) {
    const QImage page = draw();
    if (!check.isEmpty()) {
      // A mismatch is reported and counted, and the loop goes on, so one run lists every page that
      // differs.
      const auto r = qv::stage::testing::compareGolden(page, dir, name);
      if (!r.ok) {
        std::fprintf(stderr, "%s/%s: %s\n", qPrintable(sub), qPrintable(name), r.message.c_str());
        ++failures;
      }
      // Keeps a check from reaching the save below.
      continue;
    }
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    if (!page.save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
    } else {
      std::printf("%s\n", qPrintable(path));
    }
  }
  return failures;
}
