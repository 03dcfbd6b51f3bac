#pragma once
// Links reaching a running program: a later launch that carries a link
// hands it over a user-only local socket and exits; the running program
// streams it to the application, which opens it as it opens a launch link.
//
// Wire format, one request per connection: "link " + the link + "\n",
// answered "ok\n" when taken. Anything else is dropped unanswered.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::engine {
class PluginRegistrar;
}
class QLocalServer;

namespace qv::runner {

// The event stream of received links (text events).
inline constexpr const char* kDeepLinksChannel = "quorvanta/deep_links/events";
// No link the application opens is longer.
inline constexpr std::size_t kMaxLinkBytes = 2048;
inline constexpr int kLinkHandOffTimeoutMs = 1000;

// A link this program is started with: the application's own scheme or a
// secure web address, printable ASCII, at most kMaxLinkBytes. Whether it
// names an invite or an account action is the application's to decide.
bool isAcceptedLink(std::string_view text);

// The first argument that is an accepted link; options are skipped.
std::optional<std::string> launchLink(const std::vector<std::string>& arguments);

// $XDG_RUNTIME_DIR/QuorvantaLinks:<id>; empty without a runtime folder.
QString deepLinkSocketPath(std::string_view userModelId);

// Hands the link to the program listening on the path; true when it took
// it within the time limit. Blocks that long at most.
bool handLinkToRunningInstance(const QString& socketPath, const std::string& link,
                               int timeoutMs = kLinkHandOffTimeoutMs);

// The receiving end: every accepted link handed over goes to onLink, on
// the thread that runs the event loop.
class DeepLinkServer {
 public:
  explicit DeepLinkServer(std::function<void(const std::string& link)> onLink);
  ~DeepLinkServer();
  DeepLinkServer(const DeepLinkServer&) = delete;
  DeepLinkServer& operator=(const DeepLinkServer&) = delete;

  // False when the path is empty, or another program answers on it.
  bool listen(const QString& socketPath);

 private:
  void onConnection();

  std::function<void(const std::string&)> onLink_;
  std::unique_ptr<QLocalServer> server_;
};

// The deep-links plug-in: listens for links handed over (for this
// application's identity), brings the main window to the front and streams
// each link on kDeepLinksChannel, keeping a few until someone listens.
void registerDeepLinksPlugin(engine::PluginRegistrar* registrar);

}  // namespace qv::runner
