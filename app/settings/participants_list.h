// Everyone in the session with live indicators, badges, a local mute, a
// per-person volume, the drive-mode switch and the report-or-block menu.
// The room panel hands it a new snapshot each time; rows whose content did
// not change stay as they are.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "room_media/core/room_values.h"

class QVBoxLayout;

namespace qv::audio {
class DriveModeSettings;
class VoiceFxCallFlag;
}  // namespace qv::audio

namespace qv::settings {

enum class ParticipantAction { mute };

struct ParticipantsListInputs {
  std::vector<room_media::ParticipantState> participants;
  // Toggles the local mute; failures are not shown.
  std::function<QCoro::Task<>(std::string id, ParticipantAction action)> perform;
  // The gain 0..1 the session applies; failures are not shown.
  std::function<QCoro::Task<>(std::string id, double gain)> setGain;
  std::optional<std::string> localId;
  std::set<std::string> speakingIds;
};

class ParticipantsList : public QWidget {
 public:
  ParticipantsList(ParticipantsListInputs inputs, audio::DriveModeSettings& driveMode,
                   audio::VoiceFxCallFlag& voiceFx, QWidget* parent = nullptr);
  ~ParticipantsList() override;

  // A new session snapshot; expanded rows and volume overrides stay.
  void setInputs(ParticipantsListInputs inputs);
  int rowBuilds() const { return rowBuilds_; }

 private:
  struct Row;
  void rebuild();
  QWidget* buildRow(const room_media::ParticipantState& p, bool own, QWidget* parent);
  // The indicators, the tooltip and the volume, in place.
  void showRowValues(Row& row, const room_media::ParticipantState& p);
  void setVolume(const std::string& id, double value);
  void toggleDetails(const std::string& id);
  std::string rowKey(const room_media::ParticipantState& p, bool own) const;

  ParticipantsListInputs in_;
  audio::DriveModeSettings& driveMode_;
  audio::VoiceFxCallFlag& voiceFx_;
  std::set<std::string> expanded_;
  std::map<std::string, double> overrides_;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> heading_;
  std::map<std::string, std::unique_ptr<Row>> rows_;
  int rowBuilds_ = 0;
  base::Subscription driveSub_;
  base::Subscription fxSub_;
};

}  // namespace qv::settings
