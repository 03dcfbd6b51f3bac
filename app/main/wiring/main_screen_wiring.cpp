/*
 * Routes what the user asks for on the main screen to the root's callbacks, and keeps the widgets
 * built here in step with the shell state. An intent enters `handleIntent`, which writes a new
 * state or calls a service; the state's change stream then updates the screen, the audio toolbars
 * and the page bar. The widgets belong to their Qt parents and are watched through `QPointer`, so
 * a use first tests whether the widget is still there. They hold pointers and callbacks into this
 * object, which is why its destructor deletes those still alive.
 */
#include "main/wiring/main_screen_wiring.h"

#include <QVBoxLayout>

#include "base/value_notifier.h"
#include "session/ui/app_shell.h"
#include "session/ui/audio_controls.h"

namespace qv::app {

namespace {

// Text of whitespace alone gives an empty string, so a room name of blanks counts as missing in
// `handleIntent`. For " lobby " the first kept index is 1 and the last is 5, so `substr(1, 5)`
// gives "lobby".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

bool canSpeak(const shell::ShellState& s) {
  return !s.hlsOnly && !s.listenOnly;
}

// Holds the connection info bar and builds it anew on every change.
class PageBarHost : public QWidget {
 public:
  // The notifier is kept by reference and must outlive this host, as must whatever `build`
  // captures. The constructor rebuilds once itself, because the subscription reports later changes
  // and not the depth already reached.
  PageBarHost(base::ValueNotifier<int>& depth, std::function<QWidget*(QWidget*)> build)
      : depth_(depth), build_(std::move(build)) {
    setObjectName(QStringLiteral("connection-info-bar-host"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    sub_ = depth_.listen([this] { rebuild(); });
    rebuild();
  }
  void rebuild() {
    // The old bar goes before the new one is made, so the layout holds one bar at most. On the
    // first call the pointer is null and the delete does nothing.
    delete bar_;
    // Depth 1 is the main page alone and gets no bar; at depth 2 the bar is built. The host hides
    // itself without a bar, so it takes no room in the layout around it.
    bar_ = depth_.value() >= 2 ? build_(this) : nullptr;
    if (bar_ != nullptr) layout()->addWidget(bar_);
    setVisible(bar_ != nullptr);
  }

 private:
  base::ValueNotifier<int>& depth_;
  std::function<QWidget*(QWidget*)> build_;
  QPointer<QWidget> bar_;
  base::Subscription sub_;
};

}  // namespace

// Without an audio setup service `toolbarAudio_` stays null, and `audioControls` then returns no
// toolbar.
MainScreenWiring::MainScreenWiring(Context context) : context_(std::move(context)) {
  timeshift_ = session_ui::timeshiftPortOf(context_.playback, context_.timeshift);
  if (context_.audioSetup != nullptr)
    toolbarAudio_ = session_ui::toolbarAudioOf(*context_.audioSetup);
  if (context_.serverChanges) serversSub_ = context_.serverChanges([this] { serversChanged(); });
}

MainScreenWiring::~MainScreenWiring() {
  // The subscriptions end first, so no state, server or lifecycle change can reach a widget while
  // the deletions below run.
  stateSub_ = {};
  serversSub_ = {};
  lifecycleSub_ = {};
  // Views that outlive the home hold this wiring's ports: they go first.
  for (const auto& toolbar : toolbars_) delete toolbar.data();
  // A widget already deleted by its Qt parent has left a null `QPointer`, so nothing is deleted
  // twice.
  delete pageBar_.data();
  delete shellWidget_.data();
}

// The cast holds because `build` alone sets `shellWidget_`, with an `AppShell`. The result is null
// before `build` and after the screen is destroyed.
session_ui::AppShell* MainScreenWiring::shell() const {
  return static_cast<session_ui::AppShell*>(shellWidget_.data());
}

void MainScreenWiring::handleIntent(const shell::ShellIntent& intent) {
  using K = shell::ShellIntentKind;
  switch (intent.kind) {
    case K::selectView: {
      if (!intent.view) return;
      context_.setState(context_.state().copyWith({.activeView = *intent.view}));
      return;
    }
    case K::openSettings:
      // The screen opens its dialog itself.
      return;
    case K::setStageVisible: {
      if (!intent.visible) return;
      // Marks the visibility as chosen even when there is no callback to save it;
      // `stageVisibilityChosen` reports this for the rest of the run.
      stageChosen_ = true;
      context_.setState(context_.state().copyWith({.stageVisible = *intent.visible}));
      if (context_.saveStageVisible) context_.saveStageVisible(*intent.visible);
      return;
    }
    case K::leave:
      if (context_.hangUp) context_.hangUp();
      return;
    case K::joinVoice:
    case K::listenRealtime: {
      // The guest check comes before everything else, so a locked guest changes neither the
      // microphone wish nor the banner.
      if (context_.guestLocked && context_.guestLocked()) {
        if (context_.promptLiveAccount) context_.promptLiveAccount();
        return;
      }
      const bool listenOnly = intent.kind == K::listenRealtime;
      // Joining by voice passes true and real-time listening passes false. This is set before the
      // room name is checked, so it stands even when the join ends at the banner below.
      if (context_.setMicrophoneWanted) context_.setMicrophoneWanted(!listenOnly);
      const std::string room = trimmed(intent.roomId.value_or(std::string()));
      if (room.empty()) {
        context_.setState(context_.state().copyWith({.banner = std::string(kEnterRoomNameBanner)}));
        return;
      }
      if (context_.prepareAndJoin)
        context_.prepareAndJoin(room, intent.displayName.value_or(std::string()), listenOnly);
      return;
    }
    case K::listenHls:
      // No guest check: the broadcast is open to everybody.
      if (context_.listenToHls) context_.listenToHls(intent.roomId);
      return;
  }
}

QWidget* MainScreenWiring::build(QWidget* parent, base::ValueNotifier<int>* pageDepth) {
  session_ui::AppShellInputs in;
  in.state = context_.state();
  in.onIntent = [this](const shell::ShellIntent& intent) { handleIntent(intent); };
  in.scheduler = context_.scheduler;
  in.actions = &actions_;
  in.pageDepth = pageDepth;
  in.lifecycle = context_.lifecycle.get();
  in.chatDeps.source = context_.chatGate;
  in.chatDeps.scheduler = context_.scheduler;
  in.chatDeps.clock = context_.clock;
  in.timeshift = timeshift_.get();
  in.serverTitle = context_.serverTitle ? context_.serverTitle() : QString();
  in.settingsAudio = context_.settingsAudio;
  in.microphonePermission = context_.microphonePermission;
  in.settingsInputs = context_.settingsInputs;
  in.settingsSections = context_.settingsSections;
  in.frameRate = context_.frameRate;
  in.reader = context_.reader ? context_.reader() : nullptr;
  in.stageReaction = context_.reaction;
  // The input is left empty when there is no stage view, so the screen can tell that case apart; a
  // wrapper set regardless would hide it.
  if (context_.stageView) {
    in.stageView = [this](QWidget* stage) { return context_.stageView(stage, context_.reaction); };
  }
  in.stageHidden = context_.stageHidden;
  auto* screen = new session_ui::AppShell(std::move(in), parent);
  shellWidget_ = screen;
  if (context_.stateChanged) {
    // The toolbars and the page bar are built from a copy of the state's values, so each change is
    // pushed to the toolbars and the bar is built again.
    stateSub_ = context_.stateChanged([this] {
      const shell::ShellState& now = context_.state();
      if (auto* screen = shell()) screen->setState(now);
      for (const auto& toolbar : toolbars_) {
        if (auto* controls = static_cast<session_ui::AudioControls*>(toolbar.data()))
          controls->setSession(now.inSession(), canSpeak(now));
      }
      if (auto* host = static_cast<PageBarHost*>(pageBar_.data())) host->rebuild();
    });
  }
  if (context_.lifecycleChanges) {
    lifecycleSub_ = context_.lifecycleChanges([this](bool resumed) {
      if (auto* shellView = shell()) shellView->setLifecycleResumed(resumed);
    });
  }
  return screen;
}

QWidget* MainScreenWiring::audioControls(QWidget* parent, Qt::Orientation axis) {
  if (!toolbarAudio_) return nullptr;
  const shell::ShellState& now = context_.state();
  auto* controls =
      new session_ui::AudioControls({.audio = toolbarAudio_.get(),
                                     .timeshift = timeshift_.get(),
                                     .openSettings = [this] { actions_.openSettings(); },
                                     .inSession = now.inSession(),
                                     .canSpeak = canSpeak(now),
                                     .axis = axis},
                                    parent);
  // Entries of toolbars that Qt has deleted are dropped here, so the list does not grow each time
  // the rail builds its toolbar again.
  std::erase_if(toolbars_, [](const QPointer<QWidget>& w) { return w.isNull(); });
  toolbars_.emplace_back(controls);
  return controls;
}

QWidget* MainScreenWiring::pageBar(base::ValueNotifier<int>& pageDepth) {
  auto* host = new PageBarHost(pageDepth, [this](QWidget* parent) -> QWidget* {
    const QString title = context_.serverTitle ? context_.serverTitle() : QString();
    return new session_ui::ConnectionInfoBar(
        context_.state(), title,
        [this] {
          if (context_.closeMainPage) context_.closeMainPage();
        },
        [this] {
          if (context_.hangUp) context_.hangUp();
        },
        parent);
  });
  // One host is remembered: a later call replaces it as the target of state and server changes,
  // while the earlier one still follows the page depth.
  pageBar_ = host;
  return host;
}

// The page bar reads the server title while it is being built, so a rebuild is enough to update
// it; the screen has to be given the new title.
void MainScreenWiring::serversChanged() {
  if (auto* host = static_cast<PageBarHost*>(pageBar_.data())) host->rebuild();
  if (context_.notifyLiveAccess) context_.notifyLiveAccess();
  if (auto* screen = shell(); screen != nullptr && context_.serverTitle)
    screen->setServerTitle(context_.serverTitle());
}

}  // namespace qv::app
