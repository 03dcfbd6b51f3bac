#pragma once
// Links handed to the program before its terms were accepted (invites,
// account links, a room to join at launch): nothing of them may reach a
// server yet, so they wait here, in the plain store too, so that a quit
// before accepting does not lose them. Taken once the terms are accepted.
#include <QCoroTask>

#include <memory>
#include <string>
#include <vector>

#include "base/async_result.h"
#include "base/lifetime_guard.h"

namespace qv::persistence {
class AppPersistence;
}

namespace qv::app {

class KeptLinks {
 public:
  static constexpr const char* kKey = "kept_links_v1";
  // The newest ones win: a launch loop cannot grow the store without end.
  static constexpr std::size_t kMaxLinks = 8;
  static constexpr std::size_t kMaxLinkBytes = 2048;

  KeptLinks(std::shared_ptr<persistence::AppPersistence> plain, base::Scheduler& scheduler);

  // Appends the link (moved to the end when already kept) and stores the
  // list; store failures leave it kept for this run.
  QCoro::Task<> keep(std::string link);
  // Every kept link, oldest first, and none kept any more.
  QCoro::Task<std::vector<std::string>> take();

  // The stored text's links: only a JSON array of bounded strings counts.
  static std::vector<std::string> decode(const std::string& text);
  static std::string encode(const std::vector<std::string>& links);

 private:
  // False when the owner went meanwhile.
  QCoro::Task<bool> load();
  QCoro::Task<bool> store();

  std::shared_ptr<persistence::AppPersistence> plain_;
  base::SerialChain turns_;
  std::vector<std::string> links_;
  bool loaded_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::app
