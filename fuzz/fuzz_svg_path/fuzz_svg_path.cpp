// The bytes as path text (UTF-8), parsed, measured and filled.
#include <QPainterPath>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "feature_api/ui/web/svg_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QPainterPath path = qv::web::parseSvgPath(text);
  (void)path.boundingRect();
  (void)path.contains(QPointF(12, 12));
  return 0;
}
