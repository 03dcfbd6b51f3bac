#pragma once
// The settings dialog's updates card and the version line under it.
#include <QWidget>

#include <memory>

#include "base/subscription.h"

class QLabel;
class QVBoxLayout;

namespace qv::updater {

class UpdaterChannel;

// Asks the version once, when built: nothing for an empty version; else,
// for a version with "-dev", the badge "settings-dev-build-badge", then the
// line "settings-app-version".
class AppVersionLine : public QWidget {
 public:
  explicit AppVersionLine(QWidget* parent = nullptr, UpdaterChannel* channel = nullptr);
  ~AppVersionLine() override;
  bool answered() const { return answered_; }

 private:
  void showVersion(const std::string& version);

  QVBoxLayout* layout_;
  bool answered_ = false;
  std::shared_ptr<bool> alive_;
};

// The card "Updates" with "Check for updates" while an updater works here,
// then the version line; only the version line otherwise. Rebuilt on every
// change of the channel. Identifier "settings-updates".
class UpdateSection : public QWidget {
 public:
  explicit UpdateSection(QWidget* parent = nullptr, UpdaterChannel* channel = nullptr);
  AppVersionLine* versionLine() const { return versionLine_; }

 private:
  void rebuild();

  UpdaterChannel& channel_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  AppVersionLine* versionLine_ = nullptr;
  base::Subscription subscription_;
};

}  // namespace qv::updater
