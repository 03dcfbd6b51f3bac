// Runs inside a network namespace of its own (started by the test through
// "unshare -n"): follows the link watcher while it changes the namespace's
// links and routes, and prints one line per step: "<step> <reported> <class>".

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "watchers/network_link_watcher.h"

namespace {

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Polls for up to a second, letting netlink messages arrive in between.
void step(qv::audio::NetworkLinkWatcher& w, const char* name, int waitMs = 1000) {
  qv::audio::LinkSnapshot s;
  bool reported = false;
  QElapsedTimer t;
  t.start();
  while (!reported && t.elapsed() < waitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    reported = w.poll(s);
  }
  std::printf("%s %d %s\n", name, reported ? 1 : 0, reported ? s.linkClass.c_str() : "-");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  qv::audio::NetworkLinkWatcher::Options options;
  options.netRoot = argv[1];
  options.meteredBusAddress = "unix:path=/nonexistent/bus";
  qv::audio::NetworkLinkWatcher w(options);
  run("ip link set lo up");
  w.start();
  if (!w.started()) return 3;
  step(w, "start");
  step(w, "quiet", 300);
  if (!run("ip link add veth0 type veth peer name veth1") ||
      !run("ip addr add 10.77.0.1/24 dev veth0") || !run("ip link set veth1 up") ||
      !run("ip link set veth0 up") || !run("ip route add default via 10.77.0.2 dev veth0"))
    return 4;
  step(w, "veth");
  if (!run("ip tuntap add dev tun0 mode tun") || !run("ip link set tun0 up") ||
      !run("ip addr add 10.78.0.1/24 dev tun0") || !run("ip route replace default dev tun0"))
    return 5;
  step(w, "tun");
  if (!run("ip route del default")) return 6;
  step(w, "noroute");
  return 0;
}
