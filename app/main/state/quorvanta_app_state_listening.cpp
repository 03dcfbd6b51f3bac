// The composition root's HLS listening: the wiring over the root's state,
// following the origin services, and its disposal.
#include "base/ui/navigator.h"
#include "listening/archive/archive_service.h"
#include "listening/dvr_window_selection.h"
#include "listening/playback/live_playback_service.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/archive_wiring.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/room_wiring.h"
#include "main/wiring/server_wiring.h"
#include "main/wiring/visualizer_wiring.h"
#include "reader/reader_controller.h"
#include "servers/server_entry.h"
#include "session/session_service.h"
#include "v2_client/v2_connection.h"

namespace qv::app {

// Needs the listening service; without it listening_ stays null and the methods below do nothing.
// Most entries are callbacks that read the root when called, so parts created or replaced later
// are still found.
void QuorvantaAppState::createListeningWiring() {
  if (!listeningService_) return;
  ListeningWiring::Context c{*scheduler_, *listeningService_};
  c.mediaFailure = [this] { return listeningUnavailableReason(); };
  c.shown = [this] { return !disposed(); };
  c.state = [this]() -> const shell::ShellState& { return shellState_; };
  c.setState = [this](shell::ShellState next) { setShellState(std::move(next)); };
  c.requireServerTerms = [this] { return requireServerTerms(); };
  c.session = [this] { return sessionService_.get(); };
  c.openConnection = [this] { return openMediaConnection(); };
  // The launch link carries the only access hash this device knows.
  c.accessHash = [this](const std::string& room) {
    // If the link named room "a", asking for "a" gives its hash and asking for "b" gives an empty
    // string, as does a link without a hash.
    return room == launchIntent_.room ? launchIntent_.hash.value_or(std::string()) : std::string();
  };
  c.recordings = [this] { return &recordingNotices(); };
  // Leaving listening closes a take still recording.
  if (archive_) {
    // Unlike the callbacks that look things up late, this one is set just when the archive already
    // exists, so createArchiveRepository has to run before this method.
    c.stopArchiveRecording = [service = &archive_->service()] { return service->stop(); };
  }
  c.credentials = [this] {
    return servers_ ? servers_->credentials() : std::shared_ptr<MemberCredentials>();
  };
  c.dvr = [this] { return dvrSelection_.get(); };
  c.syncRoomEntry = [this] {
    if (rooms_) rooms_->syncRoomEntry();
  };
  c.resetReader = [this] {
    if (visualizer_ && visualizer_->reader()) visualizer_->reader()->reset();
  };
  c.promptContext = [this]() -> QWidget* {
    // Null tells the caller that there is no page to show a prompt on.
    auto* navigator = static_cast<ui::Navigator*>(navigator_.data());
    if (navigator == nullptr || navigator->top() == nullptr) return nullptr;
    return navigator->top()->view();
  };
  c.closeTopPage = [this] {
    if (auto* navigator = static_cast<ui::Navigator*>(navigator_.data())) navigator->pop();
  };
  listening_ = std::make_unique<ListeningWiring>(std::move(c));
}

void QuorvantaAppState::followOriginForListening() {
  if (!listening_ || !servers_) return;
  listeningOrigin_.push_back(servers_->originServicesMoved().subscribe(
      [this](const servers::ServerEntry& entry) { listening_->onOriginMoved(entry); }));
  listeningOrigin_.push_back(
      servers_->originServicesStopped().subscribe([this] { listening_->onOriginStopped(); }));
  // The subscriptions report later moves. If the origin services are already running, the current
  // server is passed on here, or listening would wait for the next move.
  if (servers_->originServicesStarted() && servers_->appliedServer()) {
    listening_->onOriginMoved(*servers_->appliedServer());
  }
}

void QuorvantaAppState::disposeHlsListening() {
  // The subscriptions go first, because their callbacks use listening_ without testing it.
  listeningOrigin_.clear();
  if (listening_) listening_->dispose();
}

}  // namespace qv::app
