/*
 * Turns rtnetlink messages into at most one link report per poll. A socket notifier drains the
 * messages and sets a dirty flag; the poll clears that flag, classifies the current best route and
 * compares the result with the last one reported. Message contents are ignored, so a burst of
 * changes costs one classification. NetworkManager is asked over D-Bus whether the link is
 * metered, but only for a known link that is not already expensive.
 */
#include "watchers/network_link_watcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSocketNotifier>

namespace qv::audio {

namespace {

// The D-Bus call blocks the polling thread, so this bounds how long its reply can hold up a poll.
constexpr int kMeteredTimeoutMs = 500;
// NetworkManager's NMMetered: 1 yes, 3 guessed yes.
constexpr unsigned kMeteredYes = 1;
constexpr unsigned kMeteredGuessYes = 3;

}  // namespace

NetworkLinkWatcher::NetworkLinkWatcher(Options options) : options_(std::move(options)) {}

NetworkLinkWatcher::~NetworkLinkWatcher() {
  stop();
}

// Does nothing when already started. If the socket cannot be opened or bound, fd_ stays -1 and
// poll keeps returning false. On success the link starts dirty with nothing remembered, so the
// first poll reports it without waiting for a message.
void NetworkLinkWatcher::start() {
  if (fd_ >= 0) return;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
  haveLast_ = false;
  dirty_.store(true);
}

// The notifier goes before the descriptor it watches is closed. Clearing the flags keeps an old
// request from leaking into the next start.
void NetworkLinkWatcher::stop() {
  notifier_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  dirty_.store(false);
  forced_.store(false);
  haveLast_ = false;
}

// The forced flag is set first: a poll that sees the dirty flag then also sees the force.
void NetworkLinkWatcher::markForced() {
  forced_.store(true);
  dirty_.store(true);
}

void NetworkLinkWatcher::drain() {
  // What changed does not matter: any message means look again.
  char buffer[8192];
  // Reading until nothing is left keeps the notifier from firing again for old messages. A receive
  // error, such as a queue overflow, also ends the loop and still marks the link dirty.
  while (recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
  }
  dirty_.store(true);
  if (dirtyListener_) dirtyListener_();
}

bool NetworkLinkWatcher::poll(LinkSnapshot& out) {
  // The flag is cleared before the link is read, so a change that comes in during classification
  // is left for the next poll.
  if (fd_ < 0 || !dirty_.exchange(false)) return false;
  const bool forced = forced_.exchange(false);
  const LinkSnapshot s = classify();
  if (haveLast_ && s == last_ && !forced) return false;
  haveLast_ = true;
  last_ = s;
  out = s;
  return true;
}

LinkSnapshot NetworkLinkWatcher::classify() {
  LinkSnapshot s = classifyInterface(options_.netRoot, options_.routeInterface());
  if (!s.expensive && s.linkClass != "unknown") s.expensive = metered();
  return s;
}

// A missing bus, a timeout or an error reply all count as not metered.
bool NetworkLinkWatcher::metered() {
  // connectToBus returns the existing connection when a name is reused, so the serial gives each
  // private connection its own name. Only such a connection is closed at the end; the shared
  // system bus stays open.
  QDBusConnection bus =
      options_.meteredBusAddress.empty()
          ? QDBusConnection::systemBus()
          : QDBusConnection::connectToBus(QString::fromStdString(options_.meteredBusAddress),
                                          QStringLiteral("qv-link-watcher-%1").arg(++busSerial_));
  bool result = false;
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.NetworkManager"),
        QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("Metered");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kMeteredTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      const unsigned value =
          qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt();
      result = value == kMeteredYes || value == kMeteredGuessYes;
    }
  }
  if (!options_.meteredBusAddress.empty()) QDBusConnection::disconnectFromBus(bus.name());
  return result;
}

}  // namespace qv::audio
