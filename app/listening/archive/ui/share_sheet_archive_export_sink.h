#pragma once
// Delivers an exported take on a desktop without a share sheet: a save
// dialog offers the file's name and copies it where the user chooses.
#include <QPointer>
#include <QWidget>

#include "listening/archive/archive_ports.h"

namespace qv::listening {

class ShareSheetArchiveExportSink final : public ArchiveExportSink {
 public:
  static constexpr const char* kDialogName = "archive-export-dialog";

  explicit ShareSheetArchiveExportSink(QWidget* parent = nullptr) : parent_(parent) {}

  // False when the dialog was dismissed; throws when the copy fails.
  QCoro::Task<bool> deliver(QUrl file) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace qv::listening
