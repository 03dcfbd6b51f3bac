#pragma once
// Fakes for the servers' tests and the composition root's: stores in memory
// with faults, scripted invite and member APIs, a process runner that
// records, and running coroutines to their end.
#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "persistence/app_persistence.h"
#include "persistence/secret_store.h"
#include "servers/invite_api.h"
#include "servers/member_api.h"
#include "servers/url_scheme_registration.h"

namespace qv::servers::testing {

// The plain store in memory. Faults throw std::runtime_error("store down").
class MemoryPlainStore final : public persistence::AppPersistence {
 public:
  std::map<std::string, std::string> values;
  bool failReads = false;
  bool failWrites = false;
  int writes = 0;
  // Every operation first waits this long on the scheduler, when set.
  base::Scheduler* slowOn = nullptr;
  base::Millis delay{0};

  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;
};

class MemorySecretStore final : public persistence::FriendsSecretStore {
 public:
  std::map<std::string, std::string> values;
  bool failReads = false;
  bool failWrites = false;
  // Keys whose writes fail.
  std::set<std::string> failingKeys;
  // Keys whose deletes fail.
  std::set<std::string> failingDeletes;

  QCoro::Task<std::optional<std::string>> readSecret(std::string key) override;
  QCoro::Task<void> writeSecret(std::string key, std::string value) override;
  QCoro::Task<void> deleteSecret(std::string key) override;
};

// Answers from scripts keyed by the invite code.
class FakeInviteApi final : public InviteApi {
 public:
  std::map<std::string, InvitePreview> previews;
  std::map<std::string, InviteRedemption> redemptions;
  std::map<std::string, InviteFailureKind> failures;
  int redeemCalls = 0;

  QCoro::Task<InvitePreview> preview(InviteLink link) override;
  QCoro::Task<InviteRedemption> redeem(InviteLink link, std::string deviceId,
                                       std::string displayName) override;
};

// One scripted member call: a grant or a failure, answered after a delay
// on the scheduler.
struct MemberAnswer {
  std::optional<MemberGrant> grant;
  MemberFailureKind failure = MemberFailureKind::unreachable;
  base::Millis delay{0};
};

class FakeMemberApi final : public MemberApi {
 public:
  struct Call {
    std::string kind;  // "join" or "refresh"
    std::string origin;
    std::string argument;  // the server id of a join, the token of a refresh
    std::string displayName;
    std::int64_t atMs = 0;
  };

  explicit FakeMemberApi(base::Scheduler& scheduler, std::function<std::int64_t()> now)
      : scheduler_(scheduler), now_(std::move(now)) {}

  // Answers per origin text, used in order; the last one repeats.
  std::map<std::string, std::deque<MemberAnswer>> answers;
  std::vector<Call> calls;

  QCoro::Task<MemberGrant> join(ServerOrigin origin, std::string serverId, std::string deviceId,
                                std::string displayName) override;
  QCoro::Task<MemberGrant> refresh(ServerOrigin origin, std::string token) override;

 private:
  QCoro::Task<MemberGrant> answer(std::string origin);
  base::Scheduler& scheduler_;
  std::function<std::int64_t()> now_;
};

class FakeProcessRunner final : public ProcessRunner {
 public:
  struct Run {
    std::string program;
    std::vector<std::string> arguments;
  };
  std::vector<Run> runs;
  // Programs that cannot be started.
  std::set<std::string> missing;

  QCoro::Task<std::optional<std::string>> run(std::string program,
                                              std::vector<std::string> arguments) override;
};

// The result of a coroutine started with `start`, filled when it ends.
template <class T>
struct Started {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  const T& get() const {
    if (error) std::rethrow_exception(error);
    return *value;
  }
};

struct Done {};

template <class T>
QCoro::Task<> collectStarted(QCoro::Task<T> task, std::shared_ptr<Started<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

template <class T>
std::shared_ptr<Started<T>> start(QCoro::Task<T> task) {
  auto out = std::make_shared<Started<T>>();
  collectStarted(std::move(task), out);
  return out;
}

QCoro::Task<Done> asDone(QCoro::Task<> task);
inline std::shared_ptr<Started<Done>> start(QCoro::Task<> task) {
  return start(asDone(std::move(task)));
}

// Runs the event loop until the task ends (20 s at most); its value, or
// its exception rethrown.
template <class T>
T finish(QCoro::Task<T> task) {
  auto started = start(std::move(task));
  if (!runUntil([&] { return started->done; })) throw std::runtime_error("task did not end");
  return started->get();
}
void finish(QCoro::Task<> task);
bool runUntil(const std::function<bool()>& ready, int limitMs = 20000);

// A member token that carries its expiry as the servers write it.
std::string tokenExpiringAt(std::int64_t ms, const std::string& serverId = "srv");

}  // namespace qv::servers::testing
