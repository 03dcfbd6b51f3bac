#pragma once
// The main screen: the stage (or the caption line), the header, the session
// section, the floating seek bar, the HLS overlay and the room chat in one
// of three placements, laid out by `shell::layoutShell` on every build. It
// owns none of the services it shows.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "chat/ui/chat_sidebar.h"
#include "settings/settings_audio.h"
#include "settings/shell_settings_inputs.h"
#include "shell/shell_layout.h"

class QLabel;
class QTextDocument;
class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace qv::base {
template <typename T>
class ValueNotifier;
}
namespace qv::feature {
class BackgroundSuspendGate;
}
namespace qv::listening {
struct HlsOnboardingConfig;
}
namespace qv::persistence {
class LifecyclePolicy;
}
namespace qv::reader {
class ReaderController;
}
namespace qv::room {
class RoomCatalogService;
}
namespace qv::web {
class ChatToggleBtn;
}
namespace qv::settings {
struct SettingsDialogInputs;
struct SettingsSectionSlots;
}  // namespace qv::settings

namespace qv::session_ui {

class SessionSection;
class TimeshiftPort;
class TimeshiftSeekBar;

// The subtitle and, when present, the listener text ("room-subtitle",
// "room-listeners"), muted, side by side 12 apart.
class HeaderSubtitle : public QWidget {
 public:
  HeaderSubtitle(const QString& subtitle, const std::optional<QString>& listeners, double fontSize,
                 QWidget* parent = nullptr);
  void set(const QString& subtitle, const std::optional<QString>& listeners);

 private:
  QLabel* subtitle_;
  QLabel* listeners_;
};

// The strip above other pages while a session runs.
class ConnectionInfoBar : public QWidget {
 public:
  // Nothing unless in a session, and nothing without title and subtitle.
  static bool shows(const shell::ShellState& state, const QString& serverTitle);
  ConnectionInfoBar(const shell::ShellState& state, const QString& serverTitle,
                    std::function<void()> back, std::function<void()> endCall,
                    QWidget* parent = nullptr);
};

// The reader's current line as one centred line; a live region.
class LiveCaption : public QWidget {
 public:
  explicit LiveCaption(reader::ReaderController* reader, QWidget* parent = nullptr);
  QLabel* label() const { return label_; }
  void setText(const QString& text);

 private:
  QLabel* label_;
  base::Subscription sub_;
};

// The stage: the visualizer's view (a dark placeholder without one), the
// reader's overlay over it, taps forwarded when a reaction exists.
class StageSurface : public QWidget {
 public:
  using ViewFactory = std::function<QWidget*(QWidget* parent)>;
  StageSurface(reader::ReaderController* reader, std::function<void(double, double)> reaction,
               QWidget* parent = nullptr, const ViewFactory& view = {});
  QWidget* view() const { return view_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void(double, double)> reaction_;
  QWidget* overlay_ = nullptr;
  QWidget* view_ = nullptr;
};

struct AppShellInputs {
  shell::ShellState state;
  std::function<void(const shell::ShellIntent&)> onIntent;  // required
  base::Scheduler* scheduler = nullptr;                     // required
  shell::ShellActions* actions = nullptr;
  base::ValueNotifier<int>* pageDepth = nullptr;
  persistence::LifecyclePolicy* lifecycle = nullptr;
  feature::BackgroundSuspendGate* suspendGate = nullptr;  // none: the process's
  // Room chat: no panel without the deps' source, scheduler and clock.
  chat::RoomChatService* roomChat = nullptr;
  chat_ui::ChatSidebarDeps chatDeps;
  std::function<void()> openCallChat;  // while a friend call runs
  TimeshiftPort* timeshift = nullptr;
  room::RoomCatalogService* catalogue = nullptr;
  reader::ReaderController* reader = nullptr;
  std::function<void(double, double)> stageReaction;
  // The visualizer's view inside the stage (it takes the taps); none: the
  // dark placeholder.
  StageSurface::ViewFactory stageView;
  // Told after the frame, on changes only: the stage is hidden by suspension.
  std::function<void(bool hidden)> stageHidden;
  QString serverTitle;
  // The settings dialog.
  settings::SettingsAudio* settingsAudio = nullptr;
  settings::SettingsAudio::PermissionRequest microphonePermission;
  std::function<settings::ShellSettingsInputs()> settingsInputs;
  // The sections other parts of the application place in the dialog.
  std::function<settings::SettingsSectionSlots()> settingsSections;
  base::ValueNotifier<std::optional<std::string>>* frameRate = nullptr;
  // Opens the dialog; `settings::showSettingsModal` when absent.
  std::function<void(QWidget* context, settings::SettingsDialogInputs inputs)> showSettings;
};

class AppShell : public QWidget {
 public:
  explicit AppShell(AppShellInputs inputs, QWidget* parent = nullptr);
  ~AppShell() override;

  // A rebuild with a new state.
  void setState(shell::ShellState state);
  const shell::ShellState& state() const { return in_.state; }
  void setServerTitle(const QString& title);
  void setOpenCallChat(std::function<void()> open);
  // The room's chat and catalogue as they come and go with the server; the
  // old ones are let go before this returns.
  void setRoomServices(chat::RoomChatService* chat, room::RoomCatalogService* catalogue);
  chat::RoomChatService* roomChat() const { return in_.roomChat; }
  room::RoomCatalogService* catalogue() const { return in_.catalogue; }
  void setReader(reader::ReaderController* reader);
  void setHlsOnboarding(std::shared_ptr<const listening::HlsOnboardingConfig> config);
  void setInsets(shell::ShellInsets insets);
  // The application's lifecycle: resumed or not.
  void setLifecycleResumed(bool resumed);

  // The join entry: dropped while the latch is held or a join runs.
  void join(shell::ShellIntentKind kind);
  void openSettings();

  const shell::ShellLayout& layoutNow() const { return layout_; }
  bool joinLatched() const { return latch_; }
  bool chatOpen() const { return chatOpen_; }
  double chatWidth() const { return chatWidth_; }
  bool suspended() const { return suspended_; }
  bool hiddenBySuspension() const { return hiddenBySuspension_; }
  std::optional<bool> lastScreenAwake() const { return lastAwake_; }
  QTextDocument* composerText() const { return composer_; }
  StageSurface* stage() const { return stage_; }
  SessionSection* section() const { return section_; }
  TimeshiftSeekBar* seekBar() const { return seekBar_; }
  QWidget* header() const { return header_; }
  QWidget* chatPanel() const { return chat_; }
  double stageOpacity() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void relayout();
  void placeSeekBar();
  void rebuildHeader();
  void rebuildHls();
  void rebuildChat();
  void syncScreenAwake(bool force = false);
  void setScreenAwake(bool awake);
  void gateChanged(bool suspended);
  void fadeStage(double to);
  void syncReader();
  void syncVisibility();
  void releaseJoinLatch();
  void chatToggled();
  void storeChatWidth(double requested);

  AppShellInputs in_;
  shell::ShellInsets insets_;
  shell::ShellLayout layout_;
  std::shared_ptr<const listening::HlsOnboardingConfig> hlsConfig_;
  QTextDocument* composer_ = nullptr;
  bool chatOpen_ = false;
  double chatWidth_ = shell::kDefaultChatWidth;
  bool latch_ = false;
  base::TimerHandle latchTimer_;
  bool covered_ = false;
  bool suspended_ = false;
  bool hiddenBySuspension_ = false;
  base::TimerHandle suspensionTimer_;
  bool resumed_ = true;
  std::optional<bool> lastAwake_;
  std::optional<bool> lastReaderActive_;
  std::optional<bool> lastStageHidden_;
  std::optional<shell::ShellActions::Token> actionsToken_;

  StageSurface* stage_ = nullptr;
  QGraphicsOpacityEffect* stageEffect_ = nullptr;
  QVariantAnimation* stageFade_ = nullptr;
  double stageOpacity_ = 1;
  LiveCaption* caption_ = nullptr;
  QWidget* header_ = nullptr;
  QLabel* title_ = nullptr;
  HeaderSubtitle* subtitle_ = nullptr;
  QWidget* headerActions_ = nullptr;
  web::ChatToggleBtn* chatToggle_ = nullptr;
  QWidget* hangup_ = nullptr;
  SessionSection* section_ = nullptr;
  TimeshiftSeekBar* seekBar_ = nullptr;
  QWidget* hls_ = nullptr;
  std::string hlsShape_;
  QWidget* chat_ = nullptr;
  std::optional<shell::ChatSidebarMode> chatMode_;
  chat_ui::ChatResizeHandle* handle_ = nullptr;
  std::string headerKey_;

  base::Subscription depthSub_;
  base::Subscription gateSub_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::session_ui
