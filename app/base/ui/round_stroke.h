// The outline Qt's stroker (6.4) gives a solid pen with round joins,
// point for point, without building a QPainterPath or walking the
// stroker's element buffers: the fast row fills take it straight into
// their edges. Curves are offset as the stroker offsets them (each cubic
// cut until its offset stays within a quarter of the pen's radius).
#pragma once

#include <QLineF>
#include <QPainterPath>
#include <QPointF>

namespace qv::ui {

// Receives an outline element by element, as QPainterPath::moveTo, lineTo
// and cubicTo would.
class OutlineSink {
 public:
  virtual void moveTo(QPointF p) = 0;
  virtual void lineTo(QPointF p) = 0;
  virtual void cubicTo(QPointF c1, QPointF c2, QPointF end) = 0;

 protected:
  ~OutlineSink() = default;
};

class RoundStroke {
 public:
  explicit RoundStroke(OutlineSink& sink) : sink_(sink) {}

  // `points` as one open polyline `width` wide with round caps, as the
  // stroker takes a polyline it is told to keep open. False, emitting
  // nothing, when no segment has a length.
  bool polyline(const QPointF* points, int count, qreal width);
  // `points` as one subpath of straight segments, as QPainterPathStroker
  // strokes it with round joins: closed (two outlines, each joined round
  // where it began) when the last point is the first, else with round caps.
  void subpath(const QPointF* points, int count, qreal width);
  // The elements [first, end) of `path` (a move, then lines and cubics) as
  // one subpath, as QPainterPathStroker strokes it with round joins and
  // round caps: closed when it ends where it began.
  void elements(const QPainterPath& path, int first, int end, qreal width);

 private:
  bool elementSide(const QPainterPath& path, int first, int end, bool forward, bool capFirst,
                   qreal offset, QLineF& last, QLineF& startTangent);
  bool strokeSide(const QPointF* points, int count, bool forward, bool capFirst, qreal offset,
                  QLineF& last, QLineF& startTangent);
  // A side's next piece, `line` its offset start: the side's start (a move,
  // or the cap from the other side) for the first, else a join.
  void begin(QPointF focal, const QLineF& last, const QLineF& line, bool& first, bool capFirst,
             qreal offset, QLineF& startTangent);
  void join(QPointF focal, const QLineF& prev, const QLineF& next, qreal offset);
  void cap(QPointF focal, const QLineF& prev, const QLineF& next, qreal offset);
  void arc(QPointF centre, qreal radius, qreal startAngle, qreal sweep, QPointF startDir,
           QPointF endDir);
  qreal angleOf(const QLineF& line);

  OutlineSink& sink_;
  QLineF angleLine_;
  qreal angle_ = 0;
  bool exactJoins_ = false;  // the engine's inside test at every join
};

}  // namespace qv::ui
