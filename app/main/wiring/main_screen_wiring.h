#pragma once
// The composition root's main screen: builds `AppShell` over the root's
// services as the navigator's first page, answers its intents, follows the
// shell state and owns what only the screen uses (the shell actions, the
// display-awake policy, the toolbar and timeshift ports).
#include <QPointer>
#include <QString>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "settings/settings_audio.h"
#include "settings/shell_settings_inputs.h"
#include "shell/shell_state.h"

class QWidget;

namespace qv::base {
class Clock;
class Scheduler;
template <typename T>
class ValueNotifier;
}  // namespace qv::base
namespace qv::audio_setup {
class AudioSetupService;
}
namespace qv::reader {
class ReaderController;
}
namespace qv::listening {
class ListeningSnapshotSource;
class LivePlaybackService;
class RealtimeTimeshiftController;
}  // namespace qv::listening
namespace qv::persistence {
class LifecyclePolicy;
}
namespace qv::settings {
struct SettingsSectionSlots;
}
namespace qv::session_ui {
class AppShell;
class TimeshiftPort;
class ToolbarAudio;
}  // namespace qv::session_ui

namespace qv::app {

inline constexpr const char* kEnterRoomNameBanner = "Enter a room name to continue.";

class MainScreenWiring {
 public:
  struct Context {
    // The root's shell state, its setter and its change stream.
    std::function<const shell::ShellState&()> state;
    std::function<void(shell::ShellState)> setState;
    std::function<base::Subscription(std::function<void()>)> stateChanged;
    // Live access: a locked guest is prompted instead of joining.
    std::function<bool()> guestLocked;
    std::function<void()> promptLiveAccount;
    std::function<void(bool)> setMicrophoneWanted;
    std::function<void(std::string room, std::string name, bool listenOnly)> prepareAndJoin;
    std::function<void()> hangUp;
    std::function<void()> closeMainPage;
    // HLS listening of a room; none while it has no home here.
    std::function<void(std::optional<std::string> room)> listenToHls;
    // Saves a chosen stage visibility; none: kept for this run only.
    std::function<void(bool visible)> saveStageVisible;
    // The stage: the broadcast reader, the visualizer's view (none: the dark
    // placeholder), its suspension and a tap's reaction (each may be empty).
    std::function<reader::ReaderController*()> reader;
    std::function<QWidget*(QWidget* parent, std::function<void(double, double)> tap)> stageView;
    std::function<void(bool hidden)> stageHidden;
    std::function<void(double x, double y)> reaction;

    // What the screen shows (any may be null).
    base::Scheduler* scheduler = nullptr;
    const base::Clock* clock = nullptr;
    std::shared_ptr<persistence::LifecyclePolicy> lifecycle;
    settings::SettingsAudio* settingsAudio = nullptr;
    audio_setup::AudioSetupService* audioSetup = nullptr;
    settings::SettingsAudio::PermissionRequest microphonePermission;
    std::function<settings::ShellSettingsInputs()> settingsInputs;
    std::function<settings::SettingsSectionSlots()> settingsSections;
    // The visualizer's "<n> FPS", none until it reports a rate.
    base::ValueNotifier<std::optional<std::string>>* frameRate = nullptr;
    listening::LivePlaybackService* playback = nullptr;
    listening::RealtimeTimeshiftController* timeshift = nullptr;
    listening::ListeningSnapshotSource* chatGate = nullptr;
    std::function<QString()> serverTitle;
    // The server list's changes; the live access's listeners hear of them.
    std::function<base::Subscription(std::function<void()>)> serverChanges;
    std::function<void()> notifyLiveAccess;
    // The application's lifecycle: resumed or not.
    std::function<base::Subscription(std::function<void(bool resumed)>)> lifecycleChanges;
  };

  explicit MainScreenWiring(Context context);
  ~MainScreenWiring();
  MainScreenWiring(const MainScreenWiring&) = delete;
  MainScreenWiring& operator=(const MainScreenWiring&) = delete;

  // The main screen's only way to ask for actions.
  void handleIntent(const shell::ShellIntent& intent);
  // The screen, built once as the first page's content.
  QWidget* build(QWidget* parent, base::ValueNotifier<int>* pageDepth);
  session_ui::AppShell* shell() const;
  shell::ShellActions& actions() { return actions_; }
  bool stageVisibilityChosen() const { return stageChosen_; }
  // The rail's audio toolbar for an axis (none without audio setup).
  QWidget* audioControls(QWidget* parent, Qt::Orientation axis);
  // Above other pages: the connection info bar while the depth is 2 or more.
  QWidget* pageBar(base::ValueNotifier<int>& pageDepth);
  // The server list changed: the header's title follows.
  void serversChanged();

 private:
  Context context_;
  shell::ShellActions actions_;
  std::unique_ptr<session_ui::TimeshiftPort> timeshift_;
  std::unique_ptr<session_ui::ToolbarAudio> toolbarAudio_;
  std::vector<QPointer<QWidget>> toolbars_;
  QPointer<QWidget> pageBar_;
  QPointer<QWidget> shellWidget_;
  bool stageChosen_ = false;
  base::Subscription stateSub_;
  base::Subscription serversSub_;
  base::Subscription lifecycleSub_;
};

}  // namespace qv::app
