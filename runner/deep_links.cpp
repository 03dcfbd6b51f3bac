/*
 * Carries a link from a new launch to the program already running, over a local socket, and holds
 * both ends. The sending side picks a link from the arguments, writes one request line and waits
 * for the acknowledgement. The receiving side checks that line again with the same link test,
 * acknowledges it and then calls back into the plug-in, which brings up the window and streams the
 * link or queues it. Both sides must build the same socket path from the same identity to meet.
 */
#include "runner/deep_links.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>
#include <deque>

#include "engine/event_channel.h"
#include "engine/plugin_registrar.h"
#include "runner/desktop_calls.h"

namespace qv::runner {
namespace {

constexpr std::string_view kLinkRequest = "link ";
// The sender reads exactly 3 bytes to compare with this, so a change of length must be made there
// too.
constexpr char kLinkAcknowledge[] = "ok\n";
// Links kept while nobody listens yet (the application starts after the
// plug-ins); more than this is someone flooding the socket.
constexpr std::size_t kMaxPendingLinks = 8;
constexpr int kRequestTimeoutMs = 2000;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Replacing everything else, a slash above all, keeps the result a single file name: "a/b c"
// becomes "a_b_c".
QString identitySegment(std::string_view id) {
  QString out;
  for (const char c : id) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    out.append(keep ? QChar::fromLatin1(c) : QChar(u'_'));
  }
  return out.isEmpty() ? QStringLiteral("_") : out;
}

class DeepLinksPlugin : public engine::Plugin {
 public:
  explicit DeepLinksPlugin(engine::PluginRegistrar* registrar)
      : registrar_(registrar),
        channel_(registrar->messenger(), kDeepLinksChannel),
        server_([this](const std::string& link) { onLink(link); }) {
    engine::StreamHandler handler;
    handler.onListen =
        [this](const engine::EncodableValue&,
               std::unique_ptr<engine::EventSink> sink) -> std::optional<engine::MethodError> {
      // The sink is stored before the queue is emptied, oldest link first, so the listener gets
      // waiting links in order of arrival.
      sink_ = std::move(sink);
      while (!pending_.empty()) {
        sink_->success(engine::EncodableValue(pending_.front()));
        pending_.pop_front();
      }
      return std::nullopt;
    };
    handler.onCancel = [this](const engine::EncodableValue&) -> std::optional<engine::MethodError> {
      // Without a sink, onLink goes back to queueing until the next listen.
      sink_.reset();
      return std::nullopt;
    };
    channel_.setStreamHandler(std::move(handler));
    // Another instance answering on the socket keeps it; this one then
    // just hears no links.
    server_.listen(deepLinkSocketPath(kAppIdentity.userModelId));
  }

  // The stream handlers capture this, so they are taken off while the members they use still
  // exist.
  ~DeepLinksPlugin() override { channel_.setStreamHandler({}); }

 private:
  void onLink(const std::string& link) {
    if (QWidget* window = registrar_->topLevelWindow()) {
      // show() alone would leave a minimized window minimized.
      if (window->isMinimized()) {
        window->showNormal();
      } else {
        window->show();
      }
      window->raise();
      window->activateWindow();
    }
    // With no listener and the queue full, the new link is dropped and the older ones stay.
    if (sink_) {
      sink_->success(engine::EncodableValue(link));
    } else if (pending_.size() < kMaxPendingLinks) {
      pending_.push_back(link);
    }
  }

  engine::PluginRegistrar* registrar_;
  engine::EventChannel channel_;
  std::unique_ptr<engine::EventSink> sink_;
  std::deque<std::string> pending_;
  // Declared last, so it is destroyed first: its callback uses the members above.
  DeepLinkServer server_;
};

}  // namespace

bool isAcceptedLink(std::string_view text) {
  if (text.empty() || text.size() > kMaxLinkBytes) return false;
  for (const char c : text) {
    // Refuses spaces, control characters and non-ASCII bytes, whether char is signed or not. With
    // no newline possible, a link cannot break the one-line request.
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return startsWithNoCase(text, "quorvanta-lantern://") || startsWithNoCase(text, "https://");
}

std::optional<std::string> launchLink(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (!argument.empty() && argument[0] == '-') continue;
    if (isAcceptedLink(argument)) return argument;
  }
  return std::nullopt;
}

QString deepLinkSocketPath(std::string_view userModelId) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // Callers need no check of their own: listening and handing over both return false for an empty
  // path.
  if (runtime.isEmpty() || !QDir(runtime).exists()) return {};
  return QDir(runtime).filePath(QStringLiteral("QuorvantaLinks:") + identitySegment(userModelId));
}

bool handLinkToRunningInstance(const QString& socketPath, const std::string& link, int timeoutMs) {
  if (socketPath.isEmpty() || !isAcceptedLink(link)) return false;
  // One clock covers connecting and waiting: if connecting takes 300 of 1000 ms, 700 remain for
  // the answer.
  QElapsedTimer clock;
  clock.start();
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray request(kLinkRequest.data(), static_cast<qsizetype>(kLinkRequest.size()));
  request.append(link.data(), static_cast<qsizetype>(link.size()));
  request.append('\n');
  socket.write(request);
  // The answer may arrive in pieces. The loop also ends when time runs out or the peer
  // disconnects; a short answer then fails the comparison below.
  while (socket.bytesAvailable() < 3) {
    const int left = timeoutMs - static_cast<int>(clock.elapsed());
    if (left <= 0 || !socket.waitForReadyRead(left)) break;
  }
  const bool taken = socket.read(3) == kLinkAcknowledge;
  socket.abort();
  return taken;
}

DeepLinkServer::DeepLinkServer(std::function<void(const std::string&)> onLink)
    : onLink_(std::move(onLink)) {}

DeepLinkServer::~DeepLinkServer() {
  if (server_) server_->close();
}

bool DeepLinkServer::listen(const QString& socketPath) {
  if (socketPath.isEmpty()) return false;
  if (QFileInfo::exists(socketPath)) {
    // Only a socket nobody answers on is stale.
    QLocalSocket probe;
    // A socket file left behind would make listen() fail, so it is removed, but only after a
    // connection attempt of at most 100 ms has failed.
    probe.connectToServer(socketPath);
    const bool alive = probe.waitForConnected(100);
    probe.abort();
    if (alive || !QLocalServer::removeServer(socketPath)) return false;
  }
  server_ = std::make_unique<QLocalServer>();
  // Access options take effect only when set before listen().
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                   [this] { onConnection(); });
  if (server_->listen(socketPath)) return true;
  server_.reset();
  return false;
}

void DeepLinkServer::onConnection() {
  // The longest valid request, newline included: 5 + 2048 + 1 = 2054 bytes.
  constexpr qint64 kMaxRequest = static_cast<qint64>(kLinkRequest.size() + kMaxLinkBytes + 1);
  while (QLocalSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A request is one short line: a peer that keeps the connection open
    // without finishing it is cut off.
    QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
    // The socket is the connection's context, so the handler goes with it. It may run several
    // times for one request, as unfinished lines stay buffered until the newline comes.
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (!socket->canReadLine()) {
        // Longer than any link we take: not read any further.
        if (socket->bytesAvailable() >= kMaxRequest) socket->abort();
        return;
      }
      // An overlong line comes back cut or holds an oversized link; the checks below refuse both.
      QByteArray line = socket->readLine(kMaxRequest + 1);
      socket->readAll();
      std::string_view text(line.constData(), static_cast<std::size_t>(line.size()));
      const bool wellFormed = text.size() > kLinkRequest.size() + 1 && text.back() == '\n' &&
                              text.substr(0, kLinkRequest.size()) == kLinkRequest;
      std::string link;
      if (wellFormed) {
        link.assign(text.substr(kLinkRequest.size(), text.size() - kLinkRequest.size() - 1));
      }
      if (!wellFormed || !isAcceptedLink(link)) {
        socket->abort();
        return;
      }
      // Answered before the callback runs, so window work does not use up the sender's time limit.
      socket->write(kLinkAcknowledge);
      socket->flush();
      socket->disconnectFromServer();
      if (onLink_) onLink_(link);
    });
  }
}

void registerDeepLinksPlugin(engine::PluginRegistrar* registrar) {
  registrar->addPlugin(std::make_unique<DeepLinksPlugin>(registrar));
}

}  // namespace qv::runner
