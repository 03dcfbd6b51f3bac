// CPU painters that draw an effect's instances when its fragment program is
// not used. A painter is an immutable constant shared by every instance of
// every effect mapped to it; it keeps nothing from frame to frame and
// derives all randomness from the instance's seed.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_fx/fx_fallback_request.h"

namespace qv::fx {

class FxFallbackPainter {
 public:
  virtual ~FxFallbackPainter() = default;

  // Draws one instance on the host layer of `layer` logical pixels
  // (origin top left). Leaves the painter's state as it found it.
  virtual void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const = 0;

  // Whether this request draws the same whatever its age: the host then
  // keeps the picture while the rest of the request holds.
  virtual bool steady(const FxFallbackRequest&) const { return false; }
  // The composition the painter draws this request with, throughout.
  virtual QPainter::CompositionMode blend(const FxFallbackRequest& request) const;
  // Where this request can draw at its age, in layer pixels; nullopt for
  // anywhere on the layer. The host damages only there.
  virtual std::optional<QRectF> reach(QSizeF, const FxFallbackRequest&) const {
    return std::nullopt;
  }

  // Whether this request's drawing begins with shapes that do not move
  // with its age and are filled without anti-aliasing, so that drawn onto
  // nothing and then laid down with blend() they give the same bytes.
  // paintStill draws those alone, paintRest what follows them.
  virtual bool hasStill(const FxFallbackRequest&) const { return false; }
  virtual void paintStill(QPainter&, QSizeF, const FxFallbackRequest&) const {}
  virtual void paintRest(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const {
    paint(canvas, layer, request);
  }

  // The distance from the point to the layer's nearest edge, at least 1:
  // how far a ring or glow may reach before the border cuts it.
  static double edgeRoom(QPointF point, QSizeF layer) noexcept;
  static double edgeRoom(FxPoint point, QSizeF layer) noexcept {
    return edgeRoom(QPointF(point.x, point.y), layer);
  }
};

// A soft glow with a ring and eight sparks around the origin: every effect
// without a painter of its own.
class FxGenericFallback final : public FxFallbackPainter {
 public:
  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
  // Without a planned end the age is not read.
  bool steady(const FxFallbackRequest& request) const override { return request.life <= 0; }
  std::optional<QRectF> reach(QSizeF layer, const FxFallbackRequest& request) const override;
};

// Painters by effect name, in the order they were added.
class FxFallbackTable {
 public:
  using Entry = std::pair<std::string, const FxFallbackPainter*>;

  // Adds the name, or gives a name already present this painter.
  void set(const std::string& name, const FxFallbackPainter* painter);
  const FxFallbackPainter* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace qv::fx
