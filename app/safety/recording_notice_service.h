// Who records the room or call that is bound: the user's own recordings,
// announced to the room before they begin and confirmed by its echo, and
// the recordings others announced, each answered once by the user.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "safety/recording_values.h"

namespace qv::safety {

// Announces own recordings over the bound session; each answer says
// whether the announcement went out.
class RecordingSender {
 public:
  virtual ~RecordingSender() = default;
  virtual QCoro::Task<bool> start(RecordingKind kind) = 0;
  // None: every kind.
  virtual QCoro::Task<bool> stop(std::optional<RecordingKind> kind) = 0;
};

class RecordingNoticeService {
 public:
  static constexpr base::Millis kEchoTimeout{5000};

  // onChime: called once per newly known remote recording; selfId: the
  // installation's client id.
  RecordingNoticeService(std::function<void()> onChime, std::function<std::string()> selfId,
                         base::Scheduler& scheduler);
  ~RecordingNoticeService();
  RecordingNoticeService(const RecordingNoticeService&) = delete;
  RecordingNoticeService& operator=(const RecordingNoticeService&) = delete;

  // Told of every change of own, remote or the answers; nothing after dispose.
  base::Broadcast<>& changes() { return changes_; }

  std::vector<RecordingKind> own() const { return ownKinds_; }
  std::vector<RemoteRecording> remote() const { return remote_; }
  // The remote recordings not answered yet, in the order they became known.
  std::vector<RemoteRecording> needsConsent() const;
  bool isBound() const { return sender_ != nullptr; }

  void setEchoTimeout(base::Millis timeout) { echoTimeout_ = timeout; }
  // The user's participant id in the bound room; empty for none.
  void setRoomSelf(std::string id);

  // `session` is compared by identity only. Own recordings that outlived a
  // reconnection are announced again; no echo is awaited for them.
  QCoro::Task<> bind(const void* session, std::shared_ptr<RecordingSender> sender);
  // Only when `session` is the bound one, so a late unbind of an old
  // session never drops a newer binding.
  void unbind(const void* session);
  void clearRemote();
  // The recordings running when the room was joined replace the list.
  void onJoined(const std::vector<RecordingState>& running);
  void onRecordingState(const RecordingState& record);
  // Fails the own announcements that wait for their echo.
  void onRejected(const std::string& reason);
  void acknowledge(const std::string& key);

  // Throws RecordingNotAcknowledged when the room was not told or did not
  // confirm within the echo timeout; the announcement is withdrawn then.
  QCoro::Task<> announceStart(RecordingKind kind);
  QCoro::Task<> announceStop(RecordingKind kind);
  QCoro::Task<> announceStopAll();
  void dispose();

 private:
  struct Echo;
  struct EchoWaiter;
  struct EchoAwaiter;

  bool isSelf(const std::string& id) const;
  RemoteRecording entry(const std::string& by, RecordingKind kind,
                        const std::optional<std::string>& displayName) const;
  void chimeFor(const std::string& key);
  void changed();
  QCoro::Task<bool> deliverStart(RecordingKind kind);
  QCoro::Task<bool> deliverStop(std::optional<RecordingKind> kind);
  QCoro::Task<> release(RecordingKind kind);
  void settle(Echo& echo, std::exception_ptr failure);
  void failEcho(const std::shared_ptr<Echo>& echo, std::exception_ptr failure);
  // The kind's last announcement is gone: starts still waiting for it fail.
  void withdraw(RecordingKind kind);
  bool withdrawnSince(RecordingKind kind, std::uint64_t generation) const;
  bool addOwn(RecordingKind kind);
  bool removeOwn(RecordingKind kind);

  std::function<void()> onChime_;
  std::function<std::string()> selfId_;
  base::Scheduler& scheduler_;
  base::Millis echoTimeout_ = kEchoTimeout;
  std::optional<std::string> roomSelfId_;
  std::vector<RemoteRecording> remote_;  // insertion order, one per key
  std::set<std::string> acknowledged_;
  std::set<std::string> chimed_;
  std::vector<RecordingKind> ownKinds_;
  std::map<RecordingKind, int> ownCounts_;
  std::map<RecordingKind, std::uint64_t> withdrawals_;
  const void* boundSession_ = nullptr;
  std::shared_ptr<RecordingSender> sender_;
  std::map<RecordingKind, std::shared_ptr<Echo>> pendingEchoes_;
  bool disposed_ = false;
  base::Broadcast<> changes_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::safety
