/*
 * Opens a netlink socket subscribed to link and IPv4 address changes and lets a Qt notifier drain
 * it when it becomes readable. Messages are not parsed: whatever arrives from the kernel just
 * leads to the callback.
 */
#include "base/qt_address_watch.h"

#include <QSocketNotifier>

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::base {

namespace {

class NetlinkAddressWatch final : public AddressWatch {
 public:
  NetlinkAddressWatch(int fd, std::function<void()> changed)
      : fd_(fd), changed_(std::move(changed)), notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { drain(); });
  }
  ~NetlinkAddressWatch() override {
    // The notifier member outlives this body, so it is disabled before its descriptor is closed.
    notifier_.setEnabled(false);
    ::close(fd_);
  }

 private:
  // Reads until the socket has nothing left, so a burst of notifications ends in one call of
  // changed_.
  void drain() {
    bool change = false;
    char buffer[8192];
    for (;;) {
      sockaddr_nl from{};
      socklen_t length = sizeof from;
      // A message longer than the buffer is cut short, which does no harm as only the sender is
      // looked at.
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n >= 0) {
        // Only the kernel speaks for the interfaces.
        if (from.nl_pid == 0) change = true;
        continue;
      }
      if (errno == EINTR) continue;
      // Notifications were lost: something changed.
      if (errno == ENOBUFS) {
        change = true;
        continue;
      }
      // Normally EAGAIN, the non-blocking socket being empty; other errors end the loop too.
      break;
    }
    if (change && changed_) changed_();
  }

  int fd_;
  std::function<void()> changed_;
  QSocketNotifier notifier_;
};

}  // namespace

std::unique_ptr<AddressWatch> watchInterfaceAddresses(std::function<void()> changed) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return nullptr;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  // From here the watch owns fd and closes it in its destructor.
  return std::make_unique<NetlinkAddressWatch>(fd, std::move(changed));
}

}  // namespace qv::base
