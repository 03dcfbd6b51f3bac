#include "friends/qt_clipboard_port.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <stdexcept>

#include "base/clock.h"
#include "base/qt_scheduler.h"

namespace qv::friends {

namespace {

QClipboard& systemClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) throw std::runtime_error("no clipboard");
  return *clipboard;
}

}  // namespace

QCoro::Task<std::optional<std::string>> QtClipboardPort::readText() {
  const QMimeData* data = systemClipboard().mimeData();
  if (!data || !data->hasText()) co_return std::nullopt;
  co_return data->text().toStdString();
}

QCoro::Task<> QtClipboardPort::writeText(std::string text) {
  systemClipboard().setText(QString::fromStdString(text));
  co_return;
}

ExpiringClipboard& ExpiringClipboard::instance() {
  // Created on the main thread; ends when this library is unloaded, not
  // with the process: its timers run this library's code.
  static QtClipboardPort port;
  static base::QtScheduler scheduler;
  static base::RealClock clock;
  static ExpiringClipboard clipboard(port, scheduler, clock);
  return clipboard;
}

}  // namespace qv::friends
