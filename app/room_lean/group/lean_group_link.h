// One client's seat in a forwarder group, kept bound while it takes part:
// the cookie handshake over UDP with a fall-back to the TLS stream,
// keep-alives with the pin mask, a probe after silence, and re-binding with
// back-off (keeping the seat) after a lost stream, an unanswered probe, an
// address change or a restored signalling connection. It never looks inside
// a frame. Main event loop only; time from the given clock and scheduler.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QSslConfiguration>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/qt_address_watch.h"
#include "base/scheduler.h"
#include "net/relay_types.h"
#include "room_lean/group/group_socket.h"

namespace qv::group {

enum class GroupLinkState { idle, binding, bound, recovering, failed, closed };
std::string toString(GroupLinkState state);

// One data datagram from the forwarder: its payload (a view into the
// datagram, valid while the record lives) and the sender's slot.
struct GroupInbound {
  QByteArray datagram;
  uint8_t slot = 0;
  std::span<const uint8_t> payload() const noexcept {
    return {reinterpret_cast<const uint8_t*>(datagram.constData()) + 5,
            static_cast<size_t>(datagram.size()) - 5};
  }
};

class LeanGroupLink {
 public:
  using Opener =
      std::function<QCoro::Task<std::unique_ptr<GroupDatagramSocket>>(std::string, uint16_t)>;
  // IPv4 addresses of the network interfaces, without loopback and link-local.
  using AddressLister = std::function<std::set<std::string>()>;

  struct Options {
    Opener openUdp;     // none: RawUdpGroupSocket
    Opener openStream;  // none: StreamGroupSocket under `tls`
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    AddressLister addresses;  // none: the platform's interfaces
    // When the addresses may have changed. None with a lister of one's own:
    // the lister is read on every watch tick; none at all (or a watcher that
    // cannot start): the kernel's notifications, else those ticks.
    base::AddressWatcher watchAddresses;
  };

  static constexpr base::Millis kBindWait{500};
  static constexpr int kMaxBinds = 16;
  static constexpr int kUdpBindsBeforeStream = 4;
  static constexpr base::Millis kKeepAliveEvery{5000};
  static constexpr base::Millis kWatchEvery{1000};
  static constexpr int64_t kSilenceMs = 8000;
  static constexpr int64_t kProbeAnswerMs = 2500;
  static constexpr int64_t kRecoveryLimitMs = 170000;
  static constexpr int64_t kAddressSettleMs = 500;

  LeanGroupLink(app::GroupSeat seat, base::Clock& clock, base::Scheduler& scheduler);
  LeanGroupLink(app::GroupSeat seat, base::Clock& clock, base::Scheduler& scheduler,
                Options options);
  ~LeanGroupLink();
  LeanGroupLink(const LeanGroupLink&) = delete;
  LeanGroupLink& operator=(const LeanGroupLink&) = delete;

  // True when the seat is bound.
  QCoro::Task<bool> connect();
  // Once; later calls do nothing.
  QCoro::Task<> close();
  bool sendPayload(std::span<const uint8_t> frame);
  void setPins(uint32_t mask);
  // The room signalling came back: bind again.
  void networkChanged();

  base::Broadcast<GroupInbound>& inbound() { return inbound_; }
  const app::GroupSeat& seat() const noexcept { return seat_; }
  GroupLinkState state() const noexcept { return state_; }
  bool useStream() const noexcept { return useStream_; }
  int recoveries() const noexcept { return recoveries_; }
  const std::string& lastReason() const noexcept { return lastReason_; }
  int64_t sent() const noexcept { return sent_; }
  int64_t received() const noexcept { return received_; }
  int64_t invalid() const noexcept { return invalid_; }

  // The platform's interface addresses, filtered as the address watch wants.
  static std::set<std::string> interfaceAddresses();

 private:
  QCoro::Task<bool> attempt(bool recovering);
  QCoro::Task<std::unique_ptr<GroupDatagramSocket>> open(bool stream);
  QCoro::Task<> closeSocket();
  void adopt(std::unique_ptr<GroupDatagramSocket> socket, bool stream);
  void onDatagram(uint64_t serial, const QByteArray& bytes);
  void bound();
  void sendKeep();
  void sendBindStep();
  void watch();
  void pollAddresses(int64_t now);
  // A notification: read now and, while a change is settling, again when it
  // has lasted.
  void addressesMayHaveChanged();
  QCoro::Task<> recover(std::string reason);
  void wake();
  int64_t now() const noexcept { return clock_.monotonicMs() - startedAt_; }

  app::GroupSeat seat_;
  base::Clock& clock_;
  base::Scheduler& scheduler_;
  Options options_;
  int64_t startedAt_;

  std::unique_ptr<GroupDatagramSocket> socket_;
  uint64_t socketSerial_ = 0;  // 0: none
  base::Subscription incomingSub_;
  base::Subscription doneSub_;
  GroupLinkState state_ = GroupLinkState::idle;
  bool useStream_ = false;
  std::optional<std::array<uint8_t, 16>> cookie_;
  bool awaitingBind_ = false;
  bool boundAck_ = false;
  std::optional<base::Completer<bool>> wake_;
  bool recovering_ = false;
  uint32_t pins_ = 0;
  bool pinsSet_ = false;
  int64_t lastRx_ = 0;
  int64_t lastProbe_ = 0;
  int64_t probeStart_ = -1;
  base::TimerHandle keepTimer_;
  base::TimerHandle watchTimer_;
  std::unique_ptr<base::AddressWatch> addressWatch_;
  bool addressWatchTried_ = false;
  base::TimerHandle settleTimer_;
  std::optional<std::set<std::string>> lastAddresses_;
  int64_t addressChangeSince_ = -1;
  bool polling_ = false;
  base::Broadcast<GroupInbound> inbound_;
  bool inboundClosed_ = false;
  int64_t sent_ = 0;
  int64_t received_ = 0;
  int64_t invalid_ = 0;
  int recoveries_ = 0;
  std::string lastReason_;

  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::group
