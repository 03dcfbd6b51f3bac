/*
 * Keeps a participants list in step with the session: each snapshot refreshes the local id and the
 * speaking set, then follow() hands the list a complete new set of inputs. The list's mute and
 * gain callbacks go through the adapter and do nothing once the panel is gone, which they learn
 * from a shared flag.
 */
#include "session/ui/room_experience_panel.h"

#include <QVBoxLayout>

#include "audio/drive_mode.h"
#include "audio/voice_signals.h"
#include "room/participant_adapter.h"
#include "session/session_service.h"
#include "settings/participants_list.h"
#include "shell/session_composition.h"

namespace qv::session_ui {

SessionRoomExperiencePanel::SessionRoomExperiencePanel(
    session::SessionService& service, std::optional<std::string> localParticipantId,
    std::set<std::string> speakingIds, QWidget* parent)
    : QWidget(parent),
      service_(service),
      adapter_(std::make_unique<room::SessionRoomParticipantAdapter>(service)),
      localId_(std::move(localParticipantId)),
      speaking_(std::move(speakingIds)) {
  setObjectName(QStringLiteral("room-experience-panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  list_ = new settings::ParticipantsList({}, audio::DriveModeSettings::instance(),
                                         audio::VoiceFxCallFlag::instance(), this);
  column->addWidget(list_);
  // Subscribed after list_ is created, because the handler's follow() uses it.
  sub_ = service_.changes().subscribe([this](const room_media::SessionSnapshot& snapshot) {
    localId_ = snapshot.localParticipantId();
    const auto speaking = shell::speakingParticipants(snapshot.participants);
    speaking_ = {speaking.begin(), speaking.end()};
    follow();
  });
  // Fills the list from the constructor arguments, without waiting for a snapshot.
  follow();
}

// The list is a child widget, so ~QWidget deletes it after adapter_ is gone; callbacks it still
// holds must find the flag false.
SessionRoomExperiencePanel::~SessionRoomExperiencePanel() {
  *alive_ = false;
}

void SessionRoomExperiencePanel::follow() {
  settings::ParticipantsListInputs in;
  in.participants = adapter_->participants();
  room::SessionRoomParticipantAdapter* adapter = adapter_.get();
  auto alive = alive_;
  // A QCoro task starts running at once, so the captures are read before the first suspension and
  // not after it.
  in.perform = [adapter, alive](std::string id, settings::ParticipantAction) -> QCoro::Task<> {
    if (!*alive) co_return;
    auto doing = adapter->perform(std::move(id), room::ParticipantAction::mute);
    co_await std::move(doing);
  };
  in.setGain = [adapter, alive](std::string id, double gain) -> QCoro::Task<> {
    if (!*alive) co_return;
    auto doing = adapter->setGain(std::move(id), gain);
    co_await std::move(doing);
  };
  in.localId = localId_;
  in.speakingIds = speaking_;
  list_->setInputs(std::move(in));
}

}  // namespace qv::session_ui
