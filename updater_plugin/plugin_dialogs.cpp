/*
 * Builds the updater's message boxes. The public methods copy their texts and callbacks into a
 * closure queued to the application object's thread, so they can be called from another thread and
 * return before a box exists. A box is shown without blocking, deletes itself when closed and
 * hands its outcome to the callback through its finished signal.
 */
#include "updater_plugin/plugin_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace quorvanta_updater {

namespace {

void onMainThread(std::function<void()> fn) {
  // The queued connection defers fn to the event loop even when the caller is already on that
  // thread, so qApp must exist and its loop must run.
  QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

void showMessage(QMessageBox::Icon icon, const QString& text, std::function<void()> closed) {
  onMainThread([icon, text, closed = std::move(closed)] {
    auto* box = new QMessageBox(icon, "Hushlantern updates", text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [closed](int) { closed(); });
    box->show();
  });
}

}  // namespace

void PluginDialogs::askInstall(const UpdateInfo& info, std::function<void(Choice)> answer) {
  QString label = QString::fromStdString(info.version);
  if (!info.build.empty()) label += " (build " + QString::fromStdString(info.build) + ")";
  onMainThread([label, answer = std::move(answer)] {
    auto* box = new QMessageBox(QMessageBox::Information, "Hushlantern updates",
                                "Hushlantern " + label + " is available.");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* install = box->addButton("Install update", QMessageBox::AcceptRole);
    QPushButton* skip = box->addButton("Skip this version", QMessageBox::DestructiveRole);
    box->addButton("Later", QMessageBox::RejectRole);
    // Closing the box without choosing also ends here. Whatever is neither the install nor the
    // skip button counts as Later, so dismissing the box neither installs nor skips.
    QObject::connect(box, &QMessageBox::finished, box, [box, install, skip, answer](int) {
      QAbstractButton* clicked = box->clickedButton();
      answer(clicked == install ? Choice::install : clicked == skip ? Choice::skip : Choice::later);
    });
    box->show();
  });
}

void PluginDialogs::showUpToDate(std::function<void()> closed) {
  showMessage(QMessageBox::Information, "Hushlantern is up to date.", std::move(closed));
}

void PluginDialogs::showError(const std::string& message, std::function<void()> closed) {
  showMessage(QMessageBox::Warning, "The update check failed: " + QString::fromStdString(message),
              std::move(closed));
}

}  // namespace quorvanta_updater
