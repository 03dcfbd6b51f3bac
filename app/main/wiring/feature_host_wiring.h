// What the composition root hands the feature host and the account
// documents: the plain store in their shapes, and the current call as the
// modules see it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_docs/docs_port.h"
#include "feature_api/feature_host.h"
#include "feature_api/module_storage.h"

namespace qv::persistence {
class AppPersistence;
}

namespace qv::app {

// The plain store as the feature host's store (module storage slots) and as
// the account documents' store: same keys, no cache.
class PrefsStore final : public feature::AppPersistence, public docs::DocsStore {
 public:
  explicit PrefsStore(std::shared_ptr<persistence::AppPersistence> plain)
      : plain_(std::move(plain)) {}
  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<> write(std::string key, std::string text) override;

 private:
  std::shared_ptr<persistence::AppPersistence> plain_;
};

// Room ids of friend calls: "call-" and 32 lower-case hex digits.
bool isFriendCallRoom(std::string_view roomId);

// The shell's current activity and session, as far as the host needs it.
struct FeatureCallState {
  enum class Activity { none, live, stream };
  struct Person {
    std::string id;
    std::string name;
    bool isHost = false;
  };
  Activity activity = Activity::none;
  std::optional<std::string> roomId;  // the session identity's room, if any
  std::vector<Person> participants;
  std::string localParticipantId;
};

// What the host is synchronised with: live sessions in friend-call rooms
// are friend calls; a blocked participant is passed only as blocked, and
// nobody counts as blocked while `isBlocked` is empty (safety not ready).
struct FeatureCallSync {
  std::optional<feature::ActivityKind> kind;
  feature::CallSync call;
};
FeatureCallSync featureCallOf(const FeatureCallState& state,
                              const std::function<bool(const std::string&)>& isBlocked);

}  // namespace qv::app
