#pragma once
// The audio toolbar (play/pause of what is listened to, microphone and
// incoming-audio mutes, the connection fix, module items, the gear) and the
// listening controls: which timeshift the controls act on, the floating
// seek bar and the two seek rows.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "audio_setup/audio_setup_state.h"
#include "base/subscription.h"
#include "listening/listening_snapshot.h"
#include "listening/realtime_timeshift_status.h"
#include "shell/session_controls.h"

class QLabel;
class QSlider;
class QBoxLayout;

namespace qv::audio_setup {
class AudioSetupService;
}
namespace qv::listening {
class LivePlaybackService;
class RealtimeTimeshiftController;
}  // namespace qv::listening
namespace qv::room_media {
class ConnectionFixController;
}
namespace qv::web {
class IconBtn;
}

namespace qv::session_ui {

// What the toolbar uses of the audio setup service.
class ToolbarAudio {
 public:
  virtual ~ToolbarAudio() = default;
  virtual const audio_setup::AudioSetupState& state() const = 0;
  virtual base::Subscription controlUpdates(
      std::function<void(const audio_setup::AudioSetupState&)> fn) = 0;
  // The feedback guard holds the microphone muted.
  virtual bool unmuteLocked() const = 0;
  virtual void setLocalMuted(bool muted) = 0;
  virtual void setOutputVolume(double volume) = 0;
};
// The service must outlive the adapter.
std::unique_ptr<ToolbarAudio> toolbarAudioOf(audio_setup::AudioSetupService& service);

// What the listening controls use of playback and the room timeshift.
class TimeshiftPort {
 public:
  virtual ~TimeshiftPort() = default;
  virtual listening::ListeningSnapshot playback() const = 0;
  virtual base::Subscription playbackChanges(
      std::function<void(const listening::ListeningSnapshot&)> fn) = 0;
  virtual void pause() = 0;
  virtual void returnToLive() = 0;
  virtual void seekBehindLive(long long seconds) = 0;

  // The room timeshift holds a hooked delay line and is enabled.
  virtual bool roomInUse() const = 0;
  virtual listening::RealtimeTimeshiftStatus roomStatus() const = 0;
  virtual base::Subscription roomStatuses(
      std::function<void(const listening::RealtimeTimeshiftStatus&)> fn) = 0;
  virtual void togglePlayPause() = 0;
  virtual void scrubTo(double seconds) = 0;
};
// Either may be null (no playback, no room timeshift); both outlive it.
std::unique_ptr<TimeshiftPort> timeshiftPortOf(listening::LivePlaybackService* playback,
                                               listening::RealtimeTimeshiftController* timeshift);

enum class SeekRowKind { hls, realtime };

struct TimeshiftItem {
  bool playing = true;
  std::function<void()> onToggle;
  std::optional<SeekRowKind> seekRow;
};

// The item for the current values; none while inactive or stopped.
std::optional<TimeshiftItem> timeshiftItemFor(bool active, TimeshiftPort& port);

// A seek row: slider ("timeshift-scrub") and label ("timeshift-status").
class SeekRow : public QWidget {
 public:
  SeekRow(SeekRowKind kind, TimeshiftPort& port, QWidget* parent = nullptr);
  void follow();
  QSlider* slider() const { return slider_; }
  QLabel* label() const { return label_; }
  SeekRowKind kind() const { return kind_; }
  const std::optional<double>& drag() const { return drag_; }
  // The drag steps and the release, as the slider reports them.
  void dragTo(double value);
  void release();
  // A whole change at once (a key, a click beside the handle, a value set
  // by assistive technology): sought as a drag released there.
  void jumpTo(double value);

 private:
  void show(double value, double max, const std::string& label);
  SeekRowKind kind_;
  TimeshiftPort& port_;
  QSlider* slider_;
  QLabel* label_;
  std::optional<double> drag_;
  bool syncing_ = false;
};

// Follows the playback and the room timeshift and shows the builder's
// element for the current item; the element is rebuilt only when the
// item's shape changes, so a drag survives the status stream.
class TimeshiftBuilder : public QWidget {
 public:
  using Builder =
      std::function<QWidget*(const std::optional<TimeshiftItem>& item, QWidget* parent)>;
  // The port outlives the element.
  TimeshiftBuilder(bool active, TimeshiftPort* port, Builder builder, QWidget* parent = nullptr);
  void setActive(bool active);
  const std::optional<TimeshiftItem>& item() const { return item_; }
  QWidget* content() const { return content_; }
  // Told after each new content: a parent without a layout places it anew.
  void setOnContentChanged(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  void refresh();
  bool active_;
  TimeshiftPort* port_;
  Builder builder_;
  std::function<void()> changed_;
  std::optional<TimeshiftItem> item_;
  std::string shape_;
  QWidget* content_ = nullptr;
  base::Subscription playbackSub_;
  base::Subscription roomSub_;
};

// The floating seek bar of the main screen: the item's seek row or nothing.
class TimeshiftSeekBar : public TimeshiftBuilder {
 public:
  explicit TimeshiftSeekBar(TimeshiftPort* port, QWidget* parent = nullptr);
  SeekRow* row() const;
};

// The play/pause button ("timeshift-play-pause").
QWidget* timeshiftPlayPauseButton(const TimeshiftItem& item, QWidget* parent);

struct AudioControlsInputs {
  ToolbarAudio* audio = nullptr;                       // required
  TimeshiftPort* timeshift = nullptr;                  // none: no play/pause
  room_media::ConnectionFixController* fix = nullptr;  // none: no fix button
  std::function<void()> openSettings;
  bool inSession = false;
  bool canSpeak = true;
  Qt::Orientation axis = Qt::Horizontal;
};

class AudioControls : public QWidget {
 public:
  explicit AudioControls(AudioControlsInputs inputs, QWidget* parent = nullptr);
  void setSession(bool inSession, bool canSpeak);
  void toggleMicrophone();
  void toggleOutput();
  double rememberedVolume() const { return outputToggle_.remembered(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  QWidget* build(const std::optional<TimeshiftItem>& item, QWidget* parent);
  void followAudio(const audio_setup::AudioSetupState& state);
  bool railWide() const;

  AudioControlsInputs in_;
  shell::OutputMuteToggle outputToggle_;
  TimeshiftBuilder* builder_ = nullptr;
  web::IconBtn* mic_ = nullptr;
  web::IconBtn* output_ = nullptr;
  std::optional<bool> wasWide_;
  base::Subscription audioSub_;
};

}  // namespace qv::session_ui
