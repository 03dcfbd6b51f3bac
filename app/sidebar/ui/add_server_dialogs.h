// The add-server dialogs: the full dialog, the confirmation flow for a link
// from outside, and the remove, confirm, invite-error and already-added
// dialogs. They reach invites and the server list only through the backend.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "base/lifetime_guard.h"
#include "sidebar/add_server_backend.h"
#include "sidebar/add_server_types.h"

class QLabel;
class QPlainTextEdit;
class QLineEdit;

namespace qv::web {
class SettingsBtn;
}

namespace qv::sidebar {

// The full dialog's content ("add-server-dialog").
class AddServerDialog : public QWidget {
 public:
  AddServerDialog(std::shared_ptr<AddServerBackend> backend, AddServerStrings strings,
                  std::optional<std::string> initialName, bool selectAfterAdd,
                  QWidget* parent = nullptr);
  ~AddServerDialog() override;

  bool busy() const { return busy_; }
  const PreviewHandle& preview() const { return preview_; }
  const std::optional<std::string>& error() const { return error_; }

  // Receives the result just before the dialog closes itself.
  void setResultSink(std::function<void(std::optional<RailServer>)> sink) {
    sink_ = std::move(sink);
  }

  QCoro::Task<> paste();
  QCoro::Task<> check();
  QCoro::Task<> addServer();

 private:
  void linkEdited();
  void refresh();
  // Closes the modal around the dialog with a server or null.
  void finish(std::optional<RailServer> result);

  std::shared_ptr<AddServerBackend> backend_;
  AddServerStrings strings_;
  bool selectAfterAdd_;
  PreviewHandle preview_;
  bool busy_ = false;
  std::optional<std::string> error_;
  bool settingText_ = false;
  std::function<void(std::optional<RailServer>)> sink_;

  QPlainTextEdit* link_ = nullptr;
  QLineEdit* name_ = nullptr;
  QWidget* nameRow_ = nullptr;
  QLabel* previewLine_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QLabel* busyLine_ = nullptr;
  web::SettingsBtn* paste_ = nullptr;
  web::SettingsBtn* check_ = nullptr;
  web::SettingsBtn* add_ = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  base::LifetimeGuard guard_;
};

// The added server, or none when closed without adding.
QCoro::Task<std::optional<RailServer>> showAddServerDialog(
    QWidget* context, std::shared_ptr<AddServerBackend> backend,
    std::optional<std::string> initialName, bool selectAfterAdd, AddServerStrings strings);

// Checks a link that came from outside and adds it after the user confirms.
QCoro::Task<std::optional<RailServer>> confirmAndAddInvite(
    QWidget* context, std::shared_ptr<AddServerBackend> backend, std::string name, std::string link,
    std::string notAnInviteMessage, bool selectAfterAdd, AddServerStrings strings);

// True only when the user pressed Remove.
QCoro::Task<bool> showRemoveServerDialog(QWidget* context, RailServer server,
                                         AddServerStrings strings);
// True only when the user pressed Add.
QCoro::Task<bool> showAddServerConfirmDialog(QWidget* context, PreviewHandle preview,
                                             AddServerStrings strings);
QCoro::Task<> showInviteErrorDialog(QWidget* context, std::string message,
                                    AddServerStrings strings);
QCoro::Task<> showServerAlreadyAddedDialog(QWidget* context, RailServer server,
                                           AddServerStrings strings);

}  // namespace qv::sidebar
