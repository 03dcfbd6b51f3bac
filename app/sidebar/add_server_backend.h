// The one interface through which the add-server dialogs reach invites and
// the server list. One instance per opening of a dialog or flow.
#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

#include "sidebar/add_server_types.h"
#include "sidebar/sidebar_model.h"

namespace qv::sidebar {

class AddServerBackend {
 public:
  using AlreadyAdded = std::function<QCoro::Task<>(const RailServer& saved)>;

  virtual ~AddServerBackend() = default;

  // What the invite is for, without redeeming it. Throws AddServerFailure
  // for a refused or unusable invite.
  virtual QCoro::Task<PreviewHandle> preview(std::string link) = 0;
  // The saved server this invite leads to; none when the link does not
  // parse or the preview was not made by this backend.
  virtual std::optional<RailServer> savedFor(const std::string& link,
                                             const PreviewHandle& preview) = 0;
  virtual QCoro::Task<> select(std::string serverId) = 0;
  // Redeems, saves and (when asked) selects. When the invite leads to a
  // saved server, awaits `onAlreadyAdded` with it and answers none.
  virtual QCoro::Task<std::optional<RailServer>> add(std::string link, PreviewHandle preview,
                                                     std::string name, AlreadyAdded onAlreadyAdded,
                                                     bool selectAfterAdd) = 0;
};

}  // namespace qv::sidebar
