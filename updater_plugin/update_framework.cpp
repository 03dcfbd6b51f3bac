/*
 * Runs update checks on a worker thread, so the methods of UpdateFramework return at once and the
 * outcome arrives later through callbacks and dialogs. A check fetches the feed and its signature,
 * verifies and parses them, compares versions, may ask the user, then downloads the package,
 * verifies it and starts the installer. Each wait, for the network or for an answer, is a nested
 * event loop on the worker thread, so further requests can be delivered while a check is under way
 * and are queued behind it. The stopping flag is read after such waits, so that a shutdown does
 * not end in an error report.
 */
#include "updater_plugin/update_framework.h"

#include <unistd.h>

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

namespace quorvanta_updater {
namespace fs = std::filesystem;

namespace {

// Decides how far a check goes: silent ends once it has reported, withUi asks before installing,
// install goes straight on. Only silent honours the skipped version.
enum class CheckMode { silent, withUi, install };

struct FetchResult {
  bool ok = false;
  std::string error;
};

}  // namespace

class UpdateFramework::Worker {
 public:
  Worker(UpdateFrameworkConfig config, UpdateCallbacks callbacks,
         std::shared_ptr<UpdateDialogs> dialogs)
      : config_(std::move(config)), callbacks_(std::move(callbacks)), dialogs_(std::move(dialogs)) {
    // Started in the body, not the initializer list, because run() uses members declared after
    // thread_, which must be constructed first.
    thread_.reset(QThread::create([this] { run(); }));
    thread_->start();
    std::unique_lock lock(mutex_);
    // context_ is created on the new thread. Waiting for it here lets queue() and the destructor
    // use it without a null check.
    started_.wait(lock, [this] { return context_ != nullptr; });
  }

  // Must run on a thread other than the worker, since wait() needs run() to return. A callback in
  // progress is waited out, so it must not block on the destroying thread. The flag is set before
  // the loops are told to exit, so code resuming from a nested loop already sees it.
  ~Worker() {
    stopping_ = true;
    thread_->requestInterruption();
    QMetaObject::invokeMethod(context_, [] { QThread::currentThread()->exit(0); });
    thread_->quit();
    thread_->wait();
  }

  // The lambda runs on the worker thread, so pending_ and running_ need no lock. If it is
  // delivered inside a nested loop of a running check, running_ is true and it only appends; the
  // outer while loop picks the entry up afterwards. Two checks therefore never overlap.
  void queue(CheckMode mode) {
    QMetaObject::invokeMethod(context_, [this, mode] {
      pending_.push_back(mode);
      if (running_) return;
      running_ = true;
      while (!pending_.empty() && !stopping_) {
        CheckMode next = pending_.front();
        pending_.pop_front();
        runCheck(next);
      }
      running_ = false;
    });
  }

  const UpdateFrameworkConfig& config() const { return config_; }

 private:
  // The context object and the network manager live on this stack because Qt ties them to the
  // thread that creates them. network_ is set before context_ is published, so it is ready for the
  // first queued check.
  void run() {
    QObject context;
    QNetworkAccessManager network;
    network_ = &network;
    {
      std::lock_guard lock(mutex_);
      context_ = &context;
    }
    started_.notify_all();
    QEventLoop loop;
    loop.exec();
    network_ = nullptr;
  }

  QNetworkRequest request(const std::string& url) const {
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    request.setTransferTimeout(config_.transferTimeoutMs);
    // Redirects are followed, but not from HTTPS down to HTTP, which keeps the scheme check in
    // fetch() valid for the final address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    if (!config_.trustedCertificatesPem.empty()) {
      QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
      QList<QSslCertificate> trusted;
      for (const auto& pem : config_.trustedCertificatesPem) {
        trusted += QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
      }
      // Replaces the system's list instead of adding to it, so only servers vouched for by the
      // configured certificates are accepted.
      tls.setCaCertificates(trusted);
      request.setSslConfiguration(tls);
    }
    return request;
  }

  // Reads one HTTPS body of at most `limit` bytes (exactly `exact` when not
  // negative) into memory or, with `file`, into that file.
  FetchResult fetch(const std::string& url, std::int64_t limit, std::int64_t exact,
                    QByteArray* memory, QFile* file) {
    if (url.rfind("https://", 0) != 0) return {false, "The update address is not HTTPS."};
    QNetworkReply* reply = network_->get(request(url));
    std::int64_t received = 0;
    std::string failure;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
      QByteArray chunk = reply->readAll();
      received += chunk.size();
      // Checked before the chunk is stored, so the excess never reaches memory or disk. With exact
      // = 1000, chunks of 600 and 500 bytes make 1100 and abort the transfer.
      if (received > limit || (exact >= 0 && received > exact)) {
        failure = "The update server sent more than announced.";
        reply->abort();
        return;
      }
      if (file) {
        if (file->write(chunk) != chunk.size()) {
          failure = "The update could not be saved.";
          reply->abort();
          return;
        }
        if (exact > 0 && callbacks_.progress) {
          callbacks_.progress(static_cast<double>(received) / static_cast<double>(exact));
        }
      } else {
        memory->append(chunk);
      }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, so entering the loop would
    // wait for nothing.
    if (!reply->isFinished()) loop.exec();
    if (!reply->isFinished()) reply->abort();  // the thread is stopping
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QNetworkReply::NetworkError code = reply->error();
    std::string text = reply->errorString().toStdString();
    reply->deleteLater();
    if (stopping_) return {false, "Stopped."};
    // Comes before the network error, because abort() sets a cancellation error that would hide
    // the real reason.
    if (!failure.empty()) return {false, failure};
    if (code != QNetworkReply::NoError || status != 200) {
      if (status != 0) return {false, "The update server answered " + std::to_string(status) + "."};
      return {false, "The update server cannot be reached: " + text};
    }
    if (exact >= 0 && received != exact) return {false, "The update download is incomplete."};
    return {true, {}};
  }

  // The newest release of the signed feed, or none when there is none newer.
  std::optional<UpdateInfo> readFeed(std::string& error) {
    QByteArray feed;
    QByteArray signature;
    // The feed carries no announced length, so -1 turns the exact check off and only the upper
    // bound applies.
    FetchResult r = fetch(config_.feedUrl, kMaxFeedBytes, -1, &feed, nullptr);
    if (r.ok) r = fetch(config_.feedUrl + ".sig", kMaxFeedSignatureBytes, -1, &signature, nullptr);
    if (!r.ok) {
      error = r.error;
      return std::nullopt;
    }
    auto sig = decodeBase64(signature.toStdString());
    // Verified over the raw bytes before parsing, so parseFeed() only sees text the key holder
    // signed. A signature that is not valid base64 gives the same error as a wrong one.
    if (!sig ||
        !verifyEd25519(config_.publicKey, reinterpret_cast<const std::uint8_t*>(feed.data()),
                       static_cast<std::size_t>(feed.size()), *sig)) {
      error = "The update feed's signature does not match.";
      return std::nullopt;
    }
    FeedParse parsed = parseFeed(feed.toStdString());
    if (!parsed.info) error = parsed.error;
    return parsed.info;
  }

  void runCheck(CheckMode mode) {
    std::string error;
    std::optional<UpdateInfo> info = readFeed(error);
    if (stopping_) return;
    if (!info) {
      report(mode, error);
      return;
    }
    bool newer = compareVersions(info->version, config_.appVersion) > 0;
    // Only the very version that was skipped is held back. With 1.1.0 skipped and 1.0.0 installed,
    // a feed naming 1.1.0 counts as not found, while 1.2.0 is announced again.
    if (newer && mode == CheckMode::silent &&
        SkippedVersionStore(config_.skippedVersionFile).read() == info->version) {
      newer = false;
    }
    if (!newer) {
      if (callbacks_.notFound) callbacks_.notFound();
      if (mode == CheckMode::withUi) waitDialog([&](auto done) { dialogs_->showUpToDate(done); });
      return;
    }
    if (callbacks_.found) callbacks_.found(*info);
    if (mode == CheckMode::silent) return;
    if (mode == CheckMode::withUi) {
      std::optional<UpdateDialogs::Choice> choice;
      waitAnswer(choice, *info);
      if (stopping_) return;
      // Without dialogs the choice stays empty, which also differs from install, so nothing is
      // installed without an answer.
      if (choice != UpdateDialogs::Choice::install) {
        if (choice == UpdateDialogs::Choice::skip) {
          SkippedVersionStore(config_.skippedVersionFile).write(info->version);
        }
        if (callbacks_.closed) callbacks_.closed();
        return;
      }
    }
    install(mode, *info);
  }

  void report(CheckMode mode, const std::string& error) {
    if (callbacks_.error) callbacks_.error(error);
    if (mode == CheckMode::withUi) {
      waitDialog([&](auto done) { dialogs_->showError(error, done); });
    }
  }

  // Blocks the check, not the thread, until the window is closed. The atomic flag lets the first
  // call of done count and makes repeats return before they touch loop. It is tested before exec()
  // because a dialog may call done from within show, when quit() would have no effect yet.
  template <typename Show>
  void waitDialog(Show show) {
    if (!dialogs_) return;
    QEventLoop loop;
    auto done = std::make_shared<std::atomic<bool>>(false);
    QObject* context = context_;
    show([done, context, &loop] {
      if (done->exchange(true)) return;
      QMetaObject::invokeMethod(context, [&loop] { loop.quit(); });
    });
    if (!done->load()) loop.exec();
    if (!stopping_ && callbacks_.closed) callbacks_.closed();
  }

  // Works like waitDialog but carries a value, so a mutex guards the optional that another thread
  // may fill. The first answer wins; choice stays empty if the thread stops first.
  void waitAnswer(std::optional<UpdateDialogs::Choice>& choice, const UpdateInfo& info) {
    if (!dialogs_) return;
    QEventLoop loop;
    auto box = std::make_shared<std::pair<std::mutex, std::optional<UpdateDialogs::Choice>>>();
    QObject* context = context_;
    dialogs_->askInstall(info, [box, context, &loop](UpdateDialogs::Choice answer) {
      {
        std::lock_guard lock(box->first);
        if (box->second) return;
        box->second = answer;
      }
      QMetaObject::invokeMethod(context, [&loop] { loop.quit(); });
    });
    bool answered;
    {
      std::lock_guard lock(box->first);
      answered = box->second.has_value();
    }
    if (!answered) loop.exec();
    std::lock_guard lock(box->first);
    choice = box->second;
  }

  // Only a verified file gets the final name; the download goes to the same name with ".part"
  // added. For version 1.2.0 that is hushlantern-1.2.0.tar.part, then hushlantern-1.2.0.tar.
  void install(CheckMode mode, const UpdateInfo& info) {
    std::error_code ec;
    fs::create_directories(config_.downloadFolder, ec);
    fs::path final = config_.downloadFolder / ("hushlantern-" + info.version + ".tar");
    fs::path part = final;
    part += ".part";
    // A package left by an earlier attempt is reused only if it matches this feed's signature;
    // otherwise it is removed and fetched again.
    bool ready =
        fs::exists(final, ec) && verifyFileEd25519(config_.publicKey, final, info.signature);
    if (!ready) {
      fs::remove(final, ec);
      QFile file(QString::fromStdString(part.string()));
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        report(mode, "The update could not be saved.");
        return;
      }
      if (callbacks_.progress) callbacks_.progress(0.0);
      FetchResult r = fetch(info.url, info.length, info.length, nullptr, &file);
      // Flushes QFile's buffer, so that the verification below sees the whole file.
      file.close();
      if (!r.ok || !verifyFileEd25519(config_.publicKey, part, info.signature)) {
        fs::remove(part, ec);
        if (!stopping_)
          report(mode, r.ok ? "The update package's signature does not match." : r.error);
        return;
      }
      fs::rename(part, final, ec);
      if (ec) {
        fs::remove(part, ec);
        report(mode, "The update could not be saved.");
        return;
      }
    }
    if (callbacks_.canShutdown && !callbacks_.canShutdown()) {
      // Kept verified for the next attempt; the application is busy.
      if (callbacks_.closed) callbacks_.closed();
      return;
    }
    long pid = config_.installerWaitPid ? config_.installerWaitPid : static_cast<long>(::getpid());
    QStringList args{"--wait-pid",   QString::number(pid),
                     "--package",    QString::fromStdString(final.string()),
                     "--signature",  QString::fromStdString(encodeBase64(info.signature)),
                     "--public-key", QString::fromStdString(encodeBase64(config_.publicKey)),
                     "--target",     QString::fromStdString(config_.installTarget.string()),
                     "--program",    QString::fromStdString(config_.programName)};
    // Started before the shutdown request, so the application is not asked to quit when no
    // installer runs. Arguments go as a list without a shell, so paths with spaces stay whole.
    if (!QProcess::startDetached(QString::fromStdString(config_.installerProgram.string()), args)) {
      report(mode, "The installer could not be started.");
      return;
    }
    if (callbacks_.shutdownRequest) callbacks_.shutdownRequest();
  }

  UpdateFrameworkConfig config_;
  UpdateCallbacks callbacks_;
  std::shared_ptr<UpdateDialogs> dialogs_;
  std::unique_ptr<QThread> thread_;
  std::mutex mutex_;
  std::condition_variable started_;
  QObject* context_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
  std::deque<CheckMode> pending_;
  bool running_ = false;
  // Written by the destroying thread and read by the worker, hence atomic.
  std::atomic<bool> stopping_{false};
};

UpdateFramework::UpdateFramework(UpdateFrameworkConfig config, UpdateCallbacks callbacks,
                                 std::shared_ptr<UpdateDialogs> dialogs)
    : worker_(
          std::make_unique<Worker>(std::move(config), std::move(callbacks), std::move(dialogs))) {}

// Defined here because unique_ptr needs the complete Worker type to delete it.
UpdateFramework::~UpdateFramework() = default;

// When this is false, the check methods return without queueing and no callback follows. The
// config is not changed after construction, so reading it from another thread needs no lock.
bool UpdateFramework::configured() const {
  return !worker_->config().feedUrl.empty() && worker_->config().publicKey.size() == 32;
}

void UpdateFramework::checkWithoutUi() {
  if (configured()) worker_->queue(CheckMode::silent);
}
void UpdateFramework::checkWithUi() {
  if (configured()) worker_->queue(CheckMode::withUi);
}
// Shows no window in any outcome; results and errors come through the callbacks alone.
void UpdateFramework::checkWithUiAndInstall() {
  if (configured()) worker_->queue(CheckMode::install);
}

}  // namespace quorvanta_updater
