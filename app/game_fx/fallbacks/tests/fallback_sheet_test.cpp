// Contact sheets of every painter at three ages on a dark and a light
// stage, written to screens/ beside the tests for people to look at.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFont>

#include "game_fx/fallbacks/tests/fallback_test_support.h"

namespace qv::fx {
namespace {

using testing::everyPainter;
using testing::requestFor;

// Sizes are in pixels. Each painter takes three cells side by side under one label, one cell per
// age, and ages are shares of the effect's life.
constexpr int kCellW = 240;
constexpr int kCellH = 135;
constexpr int kLabelH = 16;
constexpr int kPerRow = 4;
constexpr double kAges[] = {0.15, 0.5, 0.85};

// Paints every painter into a grid on one stage colour and saves it as an image. A painter fails
// only if none of its three ages changes the stage, so a single blank cell is allowed.
void drawSheet(bool light, const QString& file) {
  const auto painters = everyPainter();
  // Rounds up, so a part-filled last row still gets its space: 9 painters give (9 + 3) / 4 = 3
  // rows.
  const int rows = static_cast<int>((painters.size() + kPerRow - 1) / kPerRow);
  const QColor stage = light ? QColor(0xF4, 0xF1, 0xEA) : QColor(0x0E, 0x0C, 0x24);
  QImage sheet(kPerRow * 3 * kCellW + (kPerRow - 1) * 12, rows * (kCellH + kLabelH),
               QImage::Format_ARGB32_Premultiplied);
  sheet.fill(light ? QColor(0xC8, 0xC4, 0xBC) : QColor(0x30, 0x30, 0x38));
  QPainter p(&sheet);
  QFont font = p.font();
  font.setPixelSize(11);
  p.setFont(font);
  for (std::size_t n = 0; n < painters.size(); ++n) {
    const auto& [name, painter] = painters[n];
    const int col = static_cast<int>(n % kPerRow);
    const int row = static_cast<int>(n / kPerRow);
    const QPoint corner(col * (3 * kCellW + 12), row * (kCellH + kLabelH));
    p.setPen(light ? Qt::black : Qt::white);
    p.drawText(QRect(corner, QSize(3 * kCellW, kLabelH)), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(n == 0 ? "generic (" + name + ")" : name));
    int shown = 0;
    for (int k = 0; k < 3; ++k) {
      // Two pixels short each way, which leaves a line of the sheet's colour between cells.
      const QRect cell(corner + QPoint(k * kCellW, kLabelH), QSize(kCellW - 2, kCellH - 2));
      p.fillRect(cell, stage);
      FxFallbackRequest r = requestFor(name, 0, cell.size());
      r.t = kAges[k] * r.life;
      r.light = light;
      // Each frame is painted on its own image, which keeps the painter inside its cell and lets
      // the changed pixels be counted against a plain stage.
      QImage frame(cell.size(), QImage::Format_ARGB32_Premultiplied);
      frame.fill(stage);
      {
        // The scope ends this painter before the frame's pixels are read and copied.
        QPainter fp(&frame);
        painter->paint(fp, QSizeF(cell.size()), r);
      }
      shown += testing::changedPixels(frame, stage, 4) > 0 ? 1 : 0;
      p.drawImage(cell.topLeft(), frame);
    }
    EXPECT_GT(shown, 0) << name << (light ? " on light" : " on dark");
  }
  p.end();
  EXPECT_TRUE(sheet.save(file));
}

TEST(FallbackSheets, EveryPainterShowsOnBothStages) {
  const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
  // Saving does not create missing folders, so the folder is made first.
  QDir().mkpath(screens);
  drawSheet(false, screens + "/fx-fallbacks-dark.png");
  drawSheet(true, screens + "/fx-fallbacks-light.png");
}

}  // namespace
}  // namespace qv::fx
