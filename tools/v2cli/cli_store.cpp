/*
 * Keeps each key's value in a file of its own and reads, replaces or deletes that file whole.
 * Every operation resolves its key through pathOf first, so a bad key throws before the disk is
 * touched.
 */
#include "v2cli/cli_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace qv::v2cli {

QString CliStore::defaultFolder() {
  QString base = qEnvironmentVariable("XDG_CACHE_HOME");
  // A relative value would make the folder depend on the working directory, so it counts as unset.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.cache";
  return base + "/Quorvanta/v2cli";
}

QString CliStore::pathOf(const std::string& key) const {
  const bool plain = !key.empty() && key.find_first_not_of(
                                         "abcdefghijklmnopqrstuvwxyz"
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789._-") == std::string::npos;
  // The set has no slash, so a key cannot reach into another folder, and refusing a leading dot
  // rules out "." and "..".
  if (!plain || key[0] == '.') throw std::invalid_argument("not a store key");
  return folder_ + "/" + QString::fromStdString(key);
}

QCoro::Task<std::optional<std::string>> CliStore::read(std::string key) {
  QFile file(pathOf(key));
  if (!file.exists()) co_return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the store");
  co_return file.readAll().toStdString();
}

QCoro::Task<void> CliStore::write(std::string key, std::string value) {
  const QString path = pathOf(key);
  if (!QDir().mkpath(folder_)) throw std::runtime_error("cannot make the store folder");
  // Runs on every write, so a folder that already existed gets these permissions too.
  QFile::setPermissions(folder_,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the store");
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // The result needs no check: QSaveFile remembers a write error and commit() then fails, leaving
  // the old file in place.
  file.write(value.data(), static_cast<qint64>(value.size()));
  if (!file.commit()) throw std::runtime_error("cannot write the store");
  co_return;
}

QCoro::Task<void> CliStore::remove(std::string key) {
  // The result is dropped, so removing a key that has no file is not an error.
  QFile::remove(pathOf(key));
  co_return;
}

}  // namespace qv::v2cli
