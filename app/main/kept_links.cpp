/*
 * Keeps a short list of links in memory and writes it to the plain store as JSON text. keep and
 * take wait for a turn on the same chain before they touch the list, load the stored text if that
 * has not happened yet, change the list and store it.
 */
#include "main/kept_links.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "persistence/app_persistence.h"

namespace qv::app {

KeptLinks::KeptLinks(std::shared_ptr<persistence::AppPersistence> plain, base::Scheduler& scheduler)
    : plain_(std::move(plain)), turns_(scheduler) {}

std::vector<std::string> KeptLinks::decode(const std::string& text) {
  std::vector<std::string> out;
  // With exceptions off, broken text gives a discarded value, which is no array and so yields an
  // empty list.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array()) return out;
  for (const auto& item : json) {
    if (!item.is_string()) continue;
    std::string link = item.get<std::string>();
    if (link.empty() || link.size() > kMaxLinkBytes) continue;
    // A repeated link keeps its last place: a, b, a decodes to b, a.
    std::erase(out, link);
    out.push_back(std::move(link));
  }
  // Of 10 links the first 2 go and the last 8 stay.
  if (out.size() > kMaxLinks) out.erase(out.begin(), out.end() - kMaxLinks);
  return out;
}

std::string KeptLinks::encode(const std::vector<std::string>& links) {
  return nlohmann::json(links).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

QCoro::Task<bool> KeptLinks::load() {
  auto alive = guard_.token();
  if (loaded_ || !plain_) co_return true;
  std::optional<std::string> text;
  try {
    QCoro::Task<std::optional<std::string>> reading = plain_->read(kKey);
    text = co_await std::move(reading);
  } catch (...) {
  }
  if (!alive) co_return false;
  // Set after a failed read too: the list then starts empty and is not read again.
  loaded_ = true;
  if (text) links_ = decode(*text);
  co_return true;
}

QCoro::Task<bool> KeptLinks::store() {
  auto alive = guard_.token();
  if (!plain_) co_return true;
  try {
    QCoro::Task<void> writing =
        links_.empty() ? plain_->remove(kKey) : plain_->write(kKey, encode(links_));
    co_await std::move(writing);
  } catch (...) {
  }
  co_return static_cast<bool>(alive);
}

QCoro::Task<> KeptLinks::keep(std::string link) {
  if (link.empty() || link.size() > kMaxLinkBytes) co_return;
  auto alive = guard_.token();
  auto asking = turns_.turn();
  auto turn = co_await asking;
  if (!alive) co_return;
  QCoro::Task<bool> loading = load();
  if (!co_await std::move(loading)) co_return;
  std::erase(links_, link);
  links_.push_back(std::move(link));
  if (links_.size() > kMaxLinks) links_.erase(links_.begin(), links_.end() - kMaxLinks);
  QCoro::Task<bool> storing = store();
  co_await std::move(storing);
}

QCoro::Task<std::vector<std::string>> KeptLinks::take() {
  auto alive = guard_.token();
  auto asking = turns_.turn();
  auto turn = co_await asking;
  if (!alive) co_return {};
  QCoro::Task<bool> loading = load();
  if (!co_await std::move(loading)) co_return {};
  // Leaves links_ empty, so the store call below removes the key.
  std::vector<std::string> out = std::exchange(links_, {});
  if (!out.empty()) {
    QCoro::Task<bool> storing = store();
    co_await std::move(storing);
  }
  co_return out;
}

}  // namespace qv::app
