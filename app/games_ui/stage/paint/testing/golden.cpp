/*
 * Paints test pictures in memory and measures how far two pictures lie apart, either one image
 * against another or an image against a PNG kept on disk. compareGolden stores or checks depending
 * on the environment; when it checks, a mismatch or an unreadable golden goes through one lambda,
 * which saves the actual image and builds the message.
 */
#include "games_ui/stage/paint/testing/golden.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qv::stage::testing {

QImage renderImage(QSize size, const std::function<void(QPainter&)>& draw) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(1);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
  draw(p);
  return image;
}

int worstDifference(const QImage& a, const QImage& b) {
  int worst = 0;
  // The bounds come from a alone, so b must be at least as large.
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  }
  return worst;
}

GoldenResult compareGolden(const QImage& actualIn, const QString& dir, const QString& name,
                           int tolerance) {
  // Both sides become straight ARGB32, so the rows below can be read as QRgb with channels of the
  // same meaning.
  const QImage actual = actualIn.convertToFormat(QImage::Format_ARGB32);
  const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
  const char* update = std::getenv("QV_UPDATE_GOLDENS");
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    QDir().mkpath(dir);
    if (!actual.save(path)) return {false, "cannot write " + path.toStdString()};
    return {true, {}};
  }
  const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
  auto fail = [&](const std::string& why) {
    const QString out = name + QStringLiteral(".actual.png");
    actual.save(out);
    return GoldenResult{false,
                        why + "; actual written to " + QDir::current().filePath(out).toStdString()};
  };
  // A missing or unreadable PNG loads as a null image. The size check must precede the loop, which
  // indexes the golden's rows by the actual image's bounds.
  if (golden.isNull()) return fail("no golden at " + path.toStdString());
  if (golden.size() != actual.size()) return fail("size differs from " + path.toStdString());
  int worst = 0;
  long bad = 0;
  for (int y = 0; y < actual.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    const auto* g = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      const int d =
          std::max({std::abs(qAlpha(a[x]) - qAlpha(g[x])), std::abs(qRed(a[x]) - qRed(g[x])),
                    std::abs(qGreen(a[x]) - qGreen(g[x])), std::abs(qBlue(a[x]) - qBlue(g[x]))});
      worst = std::max(worst, d);
      // A pixel counts once however many channels are off, and the limit is inclusive: at
      // tolerance 2 a difference of 2 passes and 3 is bad.
      if (d > tolerance) ++bad;
    }
  }
  if (bad > 0)
    return fail(std::to_string(bad) + " pixels off by more than " + std::to_string(tolerance) +
                " (worst " + std::to_string(worst) + ") against " + path.toStdString());
  return {true, {}};
}

}  // namespace qv::stage::testing
