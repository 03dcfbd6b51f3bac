// Strokes through the span loops under rotated and squashed transforms
// land on Qt's pixels within 2 levels, over a table of the marks' paths,
// pens and poses; and they stand aside where Qt draws another way.
#include "games_ui/stage/ui/pieces/affine_spans.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <functional>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/ui/pieces/mark_painter.h"

namespace qv::stage {
namespace {

constexpr int kSide = 160;

struct Pose {
  const char* name;
  double tiltDeg, sx, sy;
};

const Pose kPoses[] = {
    {"upright", 0, 1, 1},
    {"tilted", -20, 1, 1},
    {"squashed", 0, 1.19, 0.81},
    {"tilted squash", -7, 1.08, 0.93},
    {"stretched large", 33, 2.2, 2.5},
    {"small", -3, 0.55, 0.6},
};

QTransform poseAbout(const Pose& pose, QPointF c, QPointF offset) {
  QTransform t;
  t.translate(c.x() + offset.x(), c.y() + offset.y());
  t.rotate(pose.tiltDeg);
  t.scale(pose.sx, pose.sy);
  t.translate(-c.x(), -c.y());
  return t;
}

QImage draw(QColor backdrop, const std::function<void(QPainter&)>& paint) {
  QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  image.fill(backdrop);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p);
  return image;
}

TEST(AffineSpans, StrokesUnderAnyPoseMatchQt) {
  const QPointF c(80, 80);
  struct Shape {
    const char* name;
    QPainterPath path;
  };
  const Shape shapes[] = {
      {"X", MarkPainter::path(std::nullopt, "X", c, 30, 1)},
      {"X drawing", MarkPainter::path(std::nullopt, "X", c, 30, 0.7)},
      {"O", MarkPainter::path(std::nullopt, "O", c, 30, 1)},
      {"O drawing", MarkPainter::path(std::nullopt, "O", c, 30, 0.4)},
  };
  struct Stroke {
    double width;
    Qt::PenCapStyle cap;
    Qt::PenJoinStyle join;
    QColor colour;
  };
  const Stroke strokes[] = {
      {12.6, Qt::RoundCap, Qt::RoundJoin, QColor(0, 229, 255)},
      {19.6, Qt::RoundCap, Qt::RoundJoin, QColor(0, 229, 255, 38)},
      {3, Qt::FlatCap, Qt::MiterJoin, QColor(255, 64, 129, 200)},
      {11.8, Qt::SquareCap, Qt::RoundJoin, QColor(255, 255, 255, 110)},
  };
  const QColor backdrops[] = {Qt::transparent, QColor(14, 12, 36)};
  for (const Shape& shape : shapes) {
    for (const Pose& pose : kPoses) {
      for (const Stroke& s : strokes) {
        for (const QColor& backdrop : backdrops) {
          SCOPED_TRACE(std::string(shape.name) + ", " + pose.name + ", width " +
                       std::to_string(s.width));
          const QPen pen(s.colour, s.width, Qt::SolidLine, s.cap, s.join);
          const QTransform t = poseAbout(pose, c, {3.3, -6.7});
          const QImage qt = draw(backdrop, [&](QPainter& p) {
            p.setTransform(t);
            p.setPen(pen);
            p.drawPath(shape.path);
          });
          bool taken = false;
          const QImage ours = draw(backdrop, [&](QPainter& p) {
            p.setTransform(t);
            taken = strokeInSpans(p, shape.path, pen);
            if (!taken) strokeFast(p, shape.path, pen);
          });
          // Straight strokes with flat or square ends are Qt's own.
          const bool straight = shape.path.elementAt(1).isLineTo();
          EXPECT_EQ(taken, !straight || s.cap == Qt::RoundCap);
          EXPECT_LE(testing::worstDifference(qt, ours), 2);
        }
      }
    }
  }
}

// The sheen: a stroke filled with a white band, clipped to the mark's
// square, under every pose; the band's colours follow the pose as Qt's do.
TEST(AffineSpans, BandStrokesUnderAnyPoseMatchQt) {
  const QPointF c(80, 80);
  const QPainterPath shapes[] = {MarkPainter::path(std::nullopt, "O", c, 30, 1),
                                 MarkPainter::path(std::nullopt, "X", c, 30, 0.8)};
  const double positions[] = {0.1, 0.5, 0.85};
  for (const QPainterPath& shape : shapes) {
    for (const Pose& pose : kPoses) {
      for (double position : positions) {
        for (bool clipped : {false, true}) {
          SCOPED_TRACE(std::string(pose.name) + ", band at " + std::to_string(position) +
                       (clipped ? ", clipped" : ""));
          const QRectF square(c.x() - 40, c.y() - 40, 80, 80);
          const double left = square.left() - 48 + 128 * position;
          QLinearGradient band(left, 0, left + 48, 0);
          band.setColorAt(0, QColor(255, 255, 255, 0));
          band.setColorAt(0.5, QColor(255, 255, 255, 140));
          band.setColorAt(1, QColor(255, 255, 255, 0));
          QPen pen(QBrush(band), 12.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
          const QTransform t = poseAbout(pose, c, {3.3, -6.7});
          bool taken = false;
          auto paint = [&](bool spans) {
            return draw(QColor(14, 12, 36), [&](QPainter& p) {
              p.setTransform(t);
              if (clipped) p.setClipRect(square, Qt::IntersectClip);
              if (spans) taken = strokeInSpans(p, shape, pen);
              if (!taken) {
                p.setPen(pen);
                p.drawPath(shape);
              }
            });
          };
          const QImage qt = paint(false);
          const QImage ours = paint(true);
          // A clip under a rotation is a clip path, which is Qt's.
          const bool rotated = pose.tiltDeg != 0;
          EXPECT_EQ(taken, !(clipped && rotated));
          EXPECT_LE(testing::worstDifference(qt, ours), 2);
        }
      }
    }
  }
}

// A widget's painter carries its offset in the picture: the stroke lands
// where the widget is, under a clip to its rectangle.
TEST(AffineSpans, AWidgetsOffsetAndClipHold) {
  class Mark final : public QWidget {
   public:
    bool spans = true;
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setTransform(poseAbout(kPoses[3], {40, 40}, {0, 0}));
      const QPen pen(QColor(255, 200, 0), 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      const QPainterPath x = MarkPainter::path(std::nullopt, "X", {40, 40}, 34, 1);
      if (!spans || !strokeInSpans(p, x, pen)) {
        p.setPen(pen);
        p.drawPath(x);
      }
    }
  };
  QWidget root;
  root.resize(kSide, kSide);
  auto* mark = new Mark;
  mark->setParent(&root);
  mark->setGeometry(37, 21, 80, 80);
  auto grab = [&](bool spans) {
    mark->spans = spans;
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    root.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
  };
  const QImage qt = grab(false);
  const QImage ours = grab(true);
  EXPECT_LE(testing::worstDifference(qt, ours), 2);
  // The clip holds: nothing outside the widget.
  for (int y = 0; y < kSide; ++y) {
    EXPECT_EQ(qAlpha(ours.pixel(36, y)), 0);
    EXPECT_EQ(qAlpha(ours.pixel(117, y)), 0);
  }
}

// A stroke whose path lies outside the clip may still reach in by its pen:
// only one that cannot is skipped. Paths beside a clip rectangle, at gaps
// from under half the pen to beyond a miter's reach, draw what Qt draws.
TEST(AffineSpans, StrokesBesideTheClipDrawWhatReachesIn) {
  const QRect clip(20, 20, 100, 100);
  // An arc bulging away from the clip, its round ends nearest it, or a
  // corner pointing at it.
  const auto arc = [](double x) {
    QPainterPath path;
    path.moveTo(x, 40);
    path.cubicTo(x + 20, 50, x + 20, 70, x, 80);
    return path;
  };
  const auto corner = [](double x) {
    QPainterPath path;
    path.moveTo(x + 20, 30);
    path.cubicTo(x + 10, 40, x + 5, 50, x, 60);
    path.cubicTo(x + 5, 70, x + 10, 80, x + 20, 90);
    return path;
  };
  struct Case {
    const char* name;
    double gap;  // from the clip's right edge to the path's nearest point
    bool sharp;
  };
  const Case cases[] = {
      {"cap reaches in", 4, false},
      {"just out of reach", 7, false},
      {"miter reaches in", 9, true},
      {"far away", 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double x = clip.left() + clip.width() + c.gap;
    const QPainterPath path = c.sharp ? corner(x) : arc(x);
    const QPen pen(QColor(0, 229, 255, 200), 12, Qt::SolidLine, Qt::RoundCap,
                   c.sharp ? Qt::MiterJoin : Qt::RoundJoin);
    auto paint = [&](bool spans) {
      return draw(QColor(14, 12, 36), [&](QPainter& p) {
        p.setClipRect(clip);
        p.scale(1, 0.9);
        if (!spans || !strokeInSpans(p, path, pen)) {
          p.setPen(pen);
          p.drawPath(path);
        }
      });
    };
    const QImage qt = paint(false);
    EXPECT_LE(testing::worstDifference(qt, paint(true)), 2);
  }
}

TEST(AffineSpans, StandsAsideWhereQtDrawsAnotherWay) {
  const QPainterPath x = MarkPainter::path(std::nullopt, "X", {80, 80}, 30, 1);
  QPainterPath segment;
  segment.moveTo(10, 10);
  segment.lineTo(90, 70);
  QLinearGradient band(0, 0, 100, 0);
  const QPainterPath o = MarkPainter::path(std::nullopt, "O", {80, 80}, 30, 1);
  QRadialGradient disc(QPointF(80, 80), 40);
  struct Case {
    const char* name;
    QPainterPath path;
    QPen pen;
    std::function<void(QPainter&)> state;
  };
  const QPen solid(Qt::red, 10);
  const Case cases[] = {
      {"no anti-aliasing", x, solid,
       [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing, false); }},
      {"perspective", x, solid,
       [](QPainter& p) {
         QTransform t;
         t.setMatrix(1, 0, 0.001, 0, 1, 0, 0, 0, 1);
         p.setTransform(t);
       }},
      {"thin pen", x, QPen(Qt::red, 0.9), [](QPainter&) {}},
      {"dashes", x, QPen(Qt::red, 10, Qt::DashLine), [](QPainter&) {}},
      {"gradient brush", x, QPen(QBrush(band), 10), [](QPainter&) {}},
      {"radial gradient on a curve", o, QPen(QBrush(disc), 10, Qt::SolidLine, Qt::RoundCap),
       [](QPainter&) {}},
      {"one segment", segment, solid, [](QPainter&) {}},
      {"straight with flat ends", x, QPen(Qt::red, 10, Qt::SolidLine, Qt::FlatCap),
       [](QPainter&) {}},
      {"half opacity", x, solid, [](QPainter& p) { p.setOpacity(0.5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = draw(Qt::transparent, [&](QPainter& p) {
      p.rotate(-10);
      c.state(p);
      EXPECT_FALSE(strokeInSpans(p, c.path, c.pen));
    });
    EXPECT_EQ(testing::worstDifference(image, draw(Qt::transparent, [](QPainter&) {})), 0);
  }
  // With the span loops off for the thread, every stroke is Qt's.
  ui::SpanCanvas::setEnabled(false);
  draw(Qt::transparent, [&](QPainter& p) {
    p.rotate(-10);
    EXPECT_FALSE(strokeInSpans(p, x, solid));
  });
  ui::SpanCanvas::setEnabled(true);
}

}  // namespace
}  // namespace qv::stage
