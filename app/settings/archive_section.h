// The room archive in the settings dialog: record, stop, snapshot, reload,
// and per take download (export and share) or delete.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "listening/archive/archive_values.h"

namespace qv::listening {
class ArchiveService;
}

namespace qv::settings {

struct SettingsSectionSlots;

// What the section asks of the archive service.
class ArchiveControls {
 public:
  virtual ~ArchiveControls() = default;
  virtual const listening::ArchiveSnapshot& current() const = 0;
  virtual base::Subscription changes(std::function<void(const listening::ArchiveSnapshot&)>) = 0;
  virtual QCoro::Task<> refresh(std::string roomId) = 0;
  virtual QCoro::Task<> start(std::string roomId) = 0;
  virtual QCoro::Task<> stop() = 0;
  virtual QCoro::Task<> snapshot() = 0;
  virtual QCoro::Task<bool> exportAndShare(std::string takeId) = 0;
  virtual QCoro::Task<> deleteTake(std::string takeId, std::string roomId) = 0;
};

// The application's service; it must outlive the adapter.
std::shared_ptr<ArchiveControls> archiveControlsOf(listening::ArchiveService& service);

// Fills the dialog's archive slot with this section.
void addArchiveSection(SettingsSectionSlots& sectionSlots);

class ArchiveSection : public QWidget {
 public:
  static constexpr int kListMaxHeight = 192;
  ArchiveSection(std::shared_ptr<ArchiveControls> archive, std::string roomId,
                 QWidget* parent = nullptr);
  ~ArchiveSection() override;

  // A rebuild with another service or room listens and reloads anew.
  void setSource(std::shared_ptr<ArchiveControls> archive, std::string roomId);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void listen();
  void rebuild();
  void runTakeAction(const std::string& takeId, const char* label, bool exporting);
  bool recordingActive() const;

  std::shared_ptr<ArchiveControls> archive_;
  std::string roomId_;
  listening::ArchiveSnapshot snapshot_;
  std::map<std::string, std::string> busy_;
  bool listening_ = false;
  base::Subscription sub_;
  QPointer<QWidget> content_;
  base::LifetimeGuard alive_;
};

}  // namespace qv::settings
