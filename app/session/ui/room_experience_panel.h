#pragma once
// The participants section of the settings dialog: `ParticipantsList` over
// the session's participants, rebuilt on every session snapshot.
#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/subscription.h"

namespace qv::room {
class SessionRoomParticipantAdapter;
}
namespace qv::session {
class SessionService;
}
namespace qv::settings {
class ParticipantsList;
}

namespace qv::session_ui {

class SessionRoomExperiencePanel : public QWidget {
 public:
  // The service outlives the panel.
  SessionRoomExperiencePanel(session::SessionService& service,
                             std::optional<std::string> localParticipantId,
                             std::set<std::string> speakingIds, QWidget* parent = nullptr);
  ~SessionRoomExperiencePanel() override;
  settings::ParticipantsList* list() const { return list_; }

 private:
  void follow();

  session::SessionService& service_;
  std::unique_ptr<room::SessionRoomParticipantAdapter> adapter_;
  std::optional<std::string> localId_;
  std::set<std::string> speaking_;
  settings::ParticipantsList* list_ = nullptr;
  base::Subscription sub_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::session_ui
