// The export sink's save dialog: accepted it copies the take where the user
// chose, dismissed it copies nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "base/testing/await_task.h"
#include "listening/archive/ui/share_sheet_archive_export_sink.h"

namespace qv::listening {
namespace {

using app::testing::awaitTask;

// Acts on the sink's dialog as soon as it is shown.
void whenDialogOpens(std::function<void(QFileDialog*)> act) {
  // The delivery does not finish until the dialog closes, so the action has to be armed beforehand
  // and run from the event loop. The timer has no parent and deletes itself once it has found the
  // dialog.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      // The name keeps other file dialogs out, and the visibility check skips one that is not
      // shown yet or is already closed.
      if (dialog == nullptr || dialog->objectName() != ShareSheetArchiveExportSink::kDialogName ||
          !dialog->isVisible()) {
        continue;
      }
      // Stopped before acting, so events handled while the dialog closes cannot run the action
      // twice.
      timer->stop();
      timer->deleteLater();
      act(dialog);
      return;
    }
  });
  timer->start(10);
}

TEST(ShareSheetSink, CopiesTheExportWhereTheUserChoosesOrNothingWhenDismissed) {
  QTemporaryDir dir;
  const QString exported = dir.filePath("Ann-snapshot-20240618-101010.aac");
  QFile f(exported);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("\xFF\xF1 adts");
  f.close();
  ShareSheetArchiveExportSink sink;

  QString offered;
  const QString chosen = dir.filePath("kept.aac");
  whenDialogOpens([&](QFileDialog* dialog) {
    // Read before selectFile() replaces the suggested name.
    offered = dialog->selectedFiles().value(0);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"AAC audio (*.aac)"});
    dialog->selectFile(chosen);
    // accept() is protected in QFileDialog, so it is invoked by name as a slot.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  EXPECT_TRUE(awaitTask(sink.deliver(QUrl::fromLocalFile(exported))));
  EXPECT_TRUE(offered.endsWith("Ann-snapshot-20240618-101010.aac")) << offered.toStdString();
  QFile copy(chosen);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("\xFF\xF1 adts"));

  // A dismissal is reported as false, not as an exception.
  whenDialogOpens([](QFileDialog* dialog) { dialog->reject(); });
  EXPECT_FALSE(awaitTask(sink.deliver(QUrl::fromLocalFile(exported)))) << "dismissed";
}

}  // namespace
}  // namespace qv::listening
