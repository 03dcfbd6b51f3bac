// The plain store of v2cli: one file per key in its cache folder, so QUIC
// offers and race winners carry over from one run to the next.
#pragma once

#include <QString>

#include "persistence/app_persistence.h"

namespace qv::v2cli {

class CliStore final : public persistence::AppPersistence {
 public:
  // folder: created 0700 on the first write.
  explicit CliStore(QString folder) : folder_(std::move(folder)) {}
  // $XDG_CACHE_HOME/Quorvanta/v2cli ($HOME/.cache when unset or relative).
  static QString defaultFolder();

  // Keys are names of the product's own ([A-Za-z0-9._-]); others are refused.
  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;

 private:
  QString pathOf(const std::string& key) const;
  QString folder_;
};

}  // namespace qv::v2cli
