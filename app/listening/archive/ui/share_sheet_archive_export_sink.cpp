/*
 * Suspends on a save dialog and then copies the exported file to the chosen path, leaving the
 * source in place.
 */
#include "listening/archive/ui/share_sheet_archive_export_sink.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace qv::listening {

QCoro::Task<bool> ShareSheetArchiveExportSink::deliver(QUrl file) {
  const QString source = file.toLocalFile();
  const QString name = QFileInfo(source).fileName();
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  // Falls back to the home folder when the music folder is unknown or does not exist.
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();

  auto* dialog = new QFileDialog(parent_, QStringLiteral("Save recording"),
                                 QDir(folder).filePath(name), QStringLiteral("AAC audio (*.aac)"));
  dialog->setObjectName(kDialogName);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDefaultSuffix(QStringLiteral("aac"));
  // Deleted once its answer is read: the answer arrives queued, and a dialog
  // that deleted itself on close would take it along.
  QPointer<QFileDialog> guard(dialog);
  dialog->open();
  const auto result = co_await qCoro(dialog, &QFileDialog::finished);
  // The guard is null if the dialog was destroyed meanwhile, for example with its parent; that
  // counts as dismissed.
  const QStringList chosen = guard ? guard->selectedFiles() : QStringList();
  if (guard) guard->deleteLater();
  if (result != QDialog::Accepted || chosen.isEmpty()) co_return false;

  const QString target = chosen.front();
  // The export is already where the user wants it. Going on would remove the source before it
  // could be copied.
  if (QFileInfo(target).absoluteFilePath() == QFileInfo(source).absoluteFilePath()) co_return true;
  // QFile::copy does not overwrite, so an existing target has to go first.
  if (QFile::exists(target) && !QFile::remove(target)) {
    throw std::runtime_error("the chosen file cannot be replaced");
  }
  if (!QFile::copy(source, target)) throw std::runtime_error("the export cannot be copied");
  co_return true;
}

}  // namespace qv::listening
