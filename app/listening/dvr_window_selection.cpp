/*
 * Keeps the chosen DVR window, starting from the launch link or the stored choice, and stores
 * later choices as playlist file names. Changes of the option or of the lock are announced until
 * the selection is closed.
 */
#include "listening/dvr_window_selection.h"

#include <QUrl>
#include <QUrlQuery>

#include "listening/playback/listening_errors.h"
#include "persistence/app_persistence.h"

namespace qv::listening {

// "?dvr=No" forces live because case is ignored; "?dvr=1" or an empty value doesn't.
bool DvrWindowSelection::launchForcesLive(const std::optional<std::string>& launchLink) {
  if (!launchLink) return false;
  const QUrl url(QString::fromStdString(*launchLink));
  const QUrlQuery query(url);
  if (!query.hasQueryItem("dvr")) return false;
  const QString value = query.queryItemValue("dvr", QUrl::FullyDecoded).toLower();
  return value == "0" || value == "false" || value == "no" || value == "none";
}

QCoro::Task<std::unique_ptr<DvrWindowSelection>> DvrWindowSelection::load(
    std::shared_ptr<persistence::AppPersistence> store, std::optional<std::string> launchLink) {
  const bool forced = launchForcesLive(launchLink);
  std::optional<DvrWindowOption> stored;
  try {
    QCoro::Task<std::optional<std::string>> reading = store->read(kStoreKey);
    if (std::optional<std::string> name = co_await std::move(reading)) {
      stored = dvrWindowOptionFromPlaylistFile(*name);
    }
  } catch (...) {
    // An unreadable store counts as no stored choice.
  }
  // The link outranks the stored choice but isn't written back, so that choice applies again on a
  // launch without it. An unknown stored name falls to the default.
  const DvrWindowOption option =
      forced ? DvrWindowOption::live : stored.value_or(DvrWindowOption::minutes30);
  co_return std::unique_ptr<DvrWindowSelection>(new DvrWindowSelection(std::move(store), option));
}

void DvrWindowSelection::announce() {
  if (!closed_) changes_.emit(option_);
}

// The option is changed and announced before the write, so a failed write reaches the caller while
// the new option stays in effect.
QCoro::Task<> DvrWindowSelection::select(DvrWindowOption option) {
  if (locked_) throw ListeningStateError(kLockedMessage);
  option_ = option;
  announce();
  std::shared_ptr<persistence::AppPersistence> store = store_;
  QCoro::Task<> writing = store->write(kStoreKey, std::string(playlistFile(option)));
  co_await std::move(writing);
}

// Listeners receive the unchanged option when the lock state flips; a repeated call announces
// nothing.
void DvrWindowSelection::lock() {
  if (locked_) return;
  locked_ = true;
  announce();
}

void DvrWindowSelection::unlock() {
  if (!locked_) return;
  locked_ = false;
  announce();
}

}  // namespace qv::listening
