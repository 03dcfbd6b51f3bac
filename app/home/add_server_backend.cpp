/*
 * Carries the add-server dialogs' requests to the server controller and turns its invite failures
 * into sentences a person can act on. A fetched preview is remembered under the address of the
 * handle given to the dialog; savedFor and add look it up by that handle, so it has to come from
 * the same backend. Adding redeems the invite, and if the server is already saved, a callback
 * decides whether its entry is replaced or kept and selected. The functions at the end join a
 * backend and the application's texts to the sidebar's dialogs.
 */
#include "home/add_server_backend.h"

#include "localization/quorvanta_app_localizations.h"
#include "servers/invite_link.h"
#include "servers/server_controller.h"
#include "sidebar/ui/add_server_dialogs.h"

namespace qv::home {
namespace {

// Cuts blanks at both ends and keeps those inside: for " Ann " first is 1 and the last match is 3,
// giving 3 characters from position 1. Text of blanks alone returns empty early, since substr
// would throw on a start of npos.
std::string trimmedMemberName(const std::string& name) {
  const auto first = name.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

std::string inviteFailureText(servers::InviteFailureKind kind) {
  using K = servers::InviteFailureKind;
  // There is no default, so a compiler that warns about unhandled enum values can point out a new
  // kind. The empty return below serves a value that no case names.
  switch (kind) {
    case K::malformedLink:
      return "That is not a Quorvanta invite link. Paste a link that starts with "
             "quorvanta-lantern://join or https://.../i/...";
    case K::notFound:
      return "This invite does not exist. Check the link, or ask for a new one.";
    case K::expired:
      return "This invite has expired. Ask the server owner for a new one.";
    case K::usedUp:
      return "This invite has already been used the maximum number of times. Ask the server "
             "owner for a new one.";
    case K::revoked:
      return "This invite was revoked by the server owner. Ask for a new one.";
    case K::rejected:
      return "The server refused this invite. Wait a moment and try again, or ask the server "
             "owner.";
    case K::unreachable:
      return "Could not reach the server. Check your connection and try again.";
    case K::invalidResponse:
      return "The server sent a reply this app cannot use, so the invite was not added.";
    case K::reservedName:
      return "This server uses a name reserved for the official Quorvanta server, so it was "
             "not added.";
    case K::hostInUse:
      return "This invite points to a host that another of your servers already uses, so it "
             "was not added.";
  }
  return {};
}

sidebar::AddServerStrings addServerStrings() {
  // Static because the lambdas below use it without capturing it and are called after this
  // function has returned.
  static const app::QuorvantaAppLocalizationsEn texts;
  // Begins with the sidebar's own English texts, so a text not replaced below keeps that wording.
  sidebar::AddServerStrings s = sidebar::AddServerStrings::english();
  s.notAnInvite = inviteFailureText(servers::InviteFailureKind::malformedLink);
  s.inviteIsFor = [](std::string_view name, std::string_view host) {
    return texts.addServerDialogThisInviteIsFor(name, host);
  };
  s.confirmTitle = [](std::string_view name) { return texts.addServerDialogAddServer(name); };
  s.hostLine = [](std::string_view host) { return texts.addServerDialogHost(host); };
  s.alreadyInServers = [](std::string_view name) {
    return texts.addServerDialogIsAlreadyInYourServers(name);
  };
  s.removeTitle = [](std::string_view name) { return texts.addServerDialogRemove(name); };
  return s;
}

// The controller is used without a null check and must be set. clientId and phaseOf may be empty;
// add tests them before calling.
ControllerAddServerBackend::ControllerAddServerBackend(
    std::shared_ptr<servers::ServerController> controller, std::function<std::string()> clientId,
    PhaseOf phaseOf, std::optional<std::string> usualName)
    : controller_(std::move(controller)),
      clientId_(std::move(clientId)),
      phaseOf_(std::move(phaseOf)),
      usualName_(std::move(usualName)) {}

// Only an InviteFailure is turned into the dialog's failure type; another exception passes through
// unchanged. Nothing is remembered unless the fetch succeeds.
QCoro::Task<sidebar::PreviewHandle> ControllerAddServerBackend::preview(std::string link) {
  servers::InvitePreview invite;
  try {
    QCoro::Task<servers::InvitePreview> asking = controller_->preview(std::move(link));
    invite = co_await std::move(asking);
  } catch (const servers::InviteFailure& failure) {
    throw sidebar::AddServerFailure(inviteFailureText(failure.kind()));
  }
  auto made = std::make_shared<const sidebar::AddServerPreview>(
      sidebar::AddServerPreview{invite.serverName, invite.endpoint.host()});
  // Moved only now, after the name and host were read from it for the dialog's preview.
  previews_[made.get()] = std::move(invite);
  // Were the preview freed, a later one could be given the same address and the map would confuse
  // the two.
  kept_.push_back(made);  // the address stays this preview's for the backend's life
  co_return made;
}

// Needs a link that parses and a preview this backend made. A null or unknown handle gives none,
// the same answer as for a bad link.
std::optional<sidebar::RailServer> ControllerAddServerBackend::savedFor(
    const std::string& link, const sidebar::PreviewHandle& preview) {
  const auto parsed = servers::InviteLink::parse(link);
  auto it = preview ? previews_.find(preview.get()) : previews_.end();
  if (!parsed || it == previews_.end()) return std::nullopt;
  return controller_->savedForInvite(*parsed, it->second);
}

// The controller's bool is dropped, so the dialog does not learn of it from here.
QCoro::Task<> ControllerAddServerBackend::select(std::string serverId) {
  QCoro::Task<bool> selecting = controller_->select(std::move(serverId));
  co_await std::move(selecting);
}

// Ends in one of three ways: the added entry, none when a saved server was kept, or an
// AddServerFailure carrying the text to show.
QCoro::Task<std::optional<sidebar::RailServer>> ControllerAddServerBackend::add(
    std::string link, sidebar::PreviewHandle preview, std::string name, AlreadyAdded onAlreadyAdded,
    bool selectAfterAdd) {
  servers::ServerController::RedeemOptions options;
  options.select = selectAfterAdd;
  // Both names are compared trimmed. With the usual name "Ann", typing " Ann " sets no name for
  // this server, while "Bea" sets one. Without a usual name, a blank entry counts as unchanged.
  // This has to run before name is moved into redeem.
  if (trimmedMemberName(name) != trimmedMemberName(usualName_.value_or(std::string()))) {
    options.memberName = trimmedMemberName(name);
  }
  if (auto it = preview ? previews_.find(preview.get()) : previews_.end(); it != previews_.end())
    options.previewEndpoint = it->second.endpoint;
  // Copied so that the callback does not capture this. A lambda coroutine reads its captures from
  // the closure, which must therefore live until the task it returned has finished.
  PhaseOf phaseOf = phaseOf_;
  options.confirmReplace = [phaseOf,
                            onAlreadyAdded](servers::ServerEntry existing) -> QCoro::Task<bool> {
    // A server whose invite ran out takes the new invite's token: that is
    // the only way back in. Any other saved server is kept as it is.
    if (phaseOf && phaseOf(existing.id) == servers::MemberAuthPhase::inviteRequired) co_return true;
    // Awaited before the answer is given, so redeeming goes on only after the dialog has told the
    // person about the existing entry.
    if (onAlreadyAdded) {
      QCoro::Task<> telling = onAlreadyAdded(existing);
      co_await std::move(telling);
    }
    co_return false;
  };
  // Carries the id out of the handler, because co_await is not allowed inside a catch block.
  std::optional<std::string> declined;
  try {
    QCoro::Task<servers::ServerEntry> redeeming =
        controller_->redeem(std::move(link), clientId_ ? clientId_() : std::string(),
                            std::move(name), std::move(options));
    servers::ServerEntry added = co_await std::move(redeeming);
    co_return added;
  } catch (const servers::InviteFailure& failure) {
    throw sidebar::AddServerFailure(inviteFailureText(failure.kind()));
  } catch (const servers::ServerReplaceDeclined& refused) {
    declined = refused.existing().id;
  }
  // The saved server stays the one entry for it, and is selected.
  QCoro::Task<bool> selecting = controller_->select(*declined);
  // Reached only after a declined replacement, so declined holds an id. The saved server is
  // selected even if selectAfterAdd is false.
  co_await std::move(selecting);
  co_return std::nullopt;
}

QCoro::Task<std::optional<servers::ServerEntry>> showAddServerDialog(
    QWidget* context, AddServerOpeners openers, std::optional<std::string> initialName,
    bool selectAfterAdd) {
  // The initial name is copied here as the usual name before it is moved into the dialog, so a
  // name the person leaves alone is not stored as the server's own.
  auto backend = std::make_shared<ControllerAddServerBackend>(openers.controller, openers.clientId,
                                                              openers.phaseOf, initialName);
  QCoro::Task<std::optional<servers::ServerEntry>> showing = sidebar::showAddServerDialog(
      context, backend, std::move(initialName), selectAfterAdd, addServerStrings());
  co_return co_await std::move(showing);
}

QCoro::Task<std::optional<servers::ServerEntry>> confirmAndAddInvite(QWidget* context,
                                                                     AddServerOpeners openers,
                                                                     std::string initialName,
                                                                     std::string link,
                                                                     bool selectAfterAdd) {
  // An empty initialName works like having no usual name, since add compares the two as trimmed
  // text.
  auto backend = std::make_shared<ControllerAddServerBackend>(openers.controller, openers.clientId,
                                                              openers.phaseOf, initialName);
  QCoro::Task<std::optional<servers::ServerEntry>> confirming =
      sidebar::confirmAndAddInvite(context, backend, std::move(initialName), std::move(link),
                                   inviteFailureText(servers::InviteFailureKind::malformedLink),
                                   selectAfterAdd, addServerStrings());
  co_return co_await std::move(confirming);
}

// Needs no backend, as it only asks; the bool goes back to the caller.
QCoro::Task<bool> showRemoveServerDialog(QWidget* context, servers::ServerEntry entry) {
  QCoro::Task<bool> asking =
      sidebar::showRemoveServerDialog(context, std::move(entry), addServerStrings());
  co_return co_await std::move(asking);
}

}  // namespace qv::home
