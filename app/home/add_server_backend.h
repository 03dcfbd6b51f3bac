// The add-server dialogs over the server controller: previews remembered
// per dialog, redeeming with the replace question, and the application's
// texts. A fresh backend is made for every opening of a dialog or flow.
#pragma once

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "servers/invite_api.h"
#include "servers/member_authority.h"
#include "sidebar/add_server_backend.h"

class QWidget;

namespace qv::servers {
class ServerController;
}

namespace qv::home {

std::string inviteFailureText(servers::InviteFailureKind kind);
// The dialogs' fixed texts, formatted by the application's English texts.
sidebar::AddServerStrings addServerStrings();

class ControllerAddServerBackend final : public sidebar::AddServerBackend {
 public:
  // The membership phase of a saved server, as the member authority knows
  // it; none for a server it has not checked.
  using PhaseOf = std::function<std::optional<servers::MemberAuthPhase>(const std::string& id)>;

  // clientId is asked at each redeem: on a first start it is created after
  // the dialog opens.
  // usualName: the name the user goes by, offered in the dialog; a
  // different name given to add is kept as the server's own.
  ControllerAddServerBackend(std::shared_ptr<servers::ServerController> controller,
                             std::function<std::string()> clientId, PhaseOf phaseOf = {},
                             std::optional<std::string> usualName = std::nullopt);

  QCoro::Task<sidebar::PreviewHandle> preview(std::string link) override;
  std::optional<sidebar::RailServer> savedFor(const std::string& link,
                                              const sidebar::PreviewHandle& preview) override;
  QCoro::Task<> select(std::string serverId) override;
  QCoro::Task<std::optional<sidebar::RailServer>> add(std::string link,
                                                      sidebar::PreviewHandle preview,
                                                      std::string name, AlreadyAdded onAlreadyAdded,
                                                      bool selectAfterAdd) override;

 private:
  std::shared_ptr<servers::ServerController> controller_;
  std::function<std::string()> clientId_;
  PhaseOf phaseOf_;
  std::optional<std::string> usualName_;
  // Keyed by the very preview object handed to the dialog.
  std::map<const sidebar::AddServerPreview*, servers::InvitePreview> previews_;
  std::vector<sidebar::PreviewHandle> kept_;
};

// The entry points the composition root opens the dialogs through.
struct AddServerOpeners {
  std::shared_ptr<servers::ServerController> controller;
  std::function<std::string()> clientId;
  ControllerAddServerBackend::PhaseOf phaseOf;
};

QCoro::Task<std::optional<servers::ServerEntry>> showAddServerDialog(
    QWidget* context, AddServerOpeners openers, std::optional<std::string> initialName,
    bool selectAfterAdd);
QCoro::Task<std::optional<servers::ServerEntry>> confirmAndAddInvite(QWidget* context,
                                                                     AddServerOpeners openers,
                                                                     std::string initialName,
                                                                     std::string link,
                                                                     bool selectAfterAdd);
QCoro::Task<bool> showRemoveServerDialog(QWidget* context, servers::ServerEntry entry);

}  // namespace qv::home
