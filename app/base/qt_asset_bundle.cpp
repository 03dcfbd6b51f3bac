/*
 * Lists and reads the files compiled in under the asset root, using paths relative to that root in
 * both directions.
 */
#include "base/qt_asset_bundle.h"

#include <QDirIterator>
#include <QFile>
#include <QString>

#include <algorithm>

namespace qv::base {

namespace {
const QString kAssetRoot = QStringLiteral(":/assets/");
}

std::vector<std::string> QtResourceAssetBundle::manifest() const {
  std::vector<std::string> paths;
  QDirIterator it(kAssetRoot, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Drops the nine characters of the root, so ":/assets/img/a.png" is listed as "img/a.png".
    paths.push_back(path.mid(kAssetRoot.size()).toStdString());
  }
  // QDirIterator promises no order; sorting makes the list repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::optional<std::string> QtResourceAssetBundle::read(std::string_view path) const {
  QFile file(kAssetRoot + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
  // A missing file gives none, while an empty one gives an empty string.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray data = file.readAll();
  return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

}  // namespace qv::base
