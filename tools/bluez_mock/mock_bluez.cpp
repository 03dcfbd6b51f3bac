/*
 * Runs a mock of the BlueZ service on a private D-Bus daemon, so tests can steer it without
 * touching the host's buses. The constructor starts the daemon, connects to it and then starts the
 * Python mock; a failed step leaves its text in reason_. Commands travel to the mock as D-Bus
 * calls over control_, while its events come back through writes.log in the temporary folder,
 * which is read afresh on each query. The mock can be stopped and started again while daemon,
 * connection and log stay.
 */
#include "bluez_mock/mock_bluez.h"

#include "fake_bluez/fake_bluez.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

extern char** environ;

namespace qv::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Returns the child's pid, or -1 if it could not be spawned; the caller has to reap it with end().
// posix_spawn does not search PATH, so argv[0] must be a full path. argv is taken by value because
// the argument array needs writable strings.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
            const std::filesystem::path& out) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("DBUS_", 0) == 0) continue;  // never the host's buses
    envText.push_back(v);
  }
  for (const auto& e : extraEnv) envText.push_back(e);
  // Pointers are taken only once envText is complete, since a later push_back could move the
  // strings and leave them dangling.
  std::vector<char*> env;
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of an earlier mock when start() runs again with the same file.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Asks the process to stop, waits up to 5 seconds, then kills it, and reaps it either way. Setting
// pid to -1 makes a second call do nothing. The guard matters because kill() treats 0 and -1 as
// groups of processes, not as one child.
void end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid = -1;
}

// Builds the template's parameters. Without an adapter its name becomes an empty string, and
// without toys the list is written as [].
std::string json(const MockBluezOptions& o, const std::filesystem::path& log) {
  std::ostringstream out;
  out << "{\"log\": \"" << log.string() << "\", \"adapter\": \"" << (o.adapter ? "hci0" : "")
      << "\", \"powered\": " << (o.powered ? "true" : "false") << ", \"toys\": [";
  for (size_t i = 0; i < o.toys.size(); ++i) {
    out << (i ? ", " : "") << "{\"address\": \"" << o.toys[i].address << "\", \"name\": \""
        << o.toys[i].name << "\", \"battery\": " << o.toys[i].battery << "}";
  }
  out << "]}";
  return out.str();
}

}  // namespace

// Seconds on the monotonic clock, unaffected by changes to the wall time: 12 s and 500000000 ns
// give 12.5.
double MockBluez::now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

MockBluez::MockBluez(MockBluezOptions options) : options_(std::move(options)) {
  startDaemon();
  if (daemon_ <= 0) return;
  try {
    control_ = sdbus::createSessionBusConnectionWithAddress(address_);
  } catch (const sdbus::Error& e) {
    reason_ = "no connection to the private bus: " + e.getMessage();
    return;
  }
  ok_ = start();
}

// The connection goes before the daemon it talks to, and the folder goes last because both
// processes keep their log files in it.
MockBluez::~MockBluez() {
  control_.reset();
  end(mock_);
  end(daemon_);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void MockBluez::startDaemon() {
  // mkdtemp replaces the X characters in place, so dir_ can take the real name from tmpl only
  // afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvmockbluez-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    reason_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  address_ = writePrivateBusConfig(dir_);
  daemon_ =
      spawn({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork"},
            {}, dir_ / "daemon.log");
  if (daemon_ <= 0) {
    reason_ = "dbus-daemon could not be started";
    return;
  }
  // spawn() returns before the daemon has set itself up, so this waits for "bus" to appear before
  // the constructor tries to connect.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(dir_ / "bus") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool MockBluez::start() {
  end(mock_);
  // The log outlives a restart, so old "ready" entries must not count. On a second start
  // readyBefore is 1 and the loop below waits for another entry; the old mock is ended first so
  // that it cannot add one.
  const size_t readyBefore = entries("ready").size();
  mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", QV_BLUEZ_MOCK_TEMPLATE, "-p",
                 json(options_, dir_ / "writes.log")},
                {"DBUS_SYSTEM_BUS_ADDRESS=" + address_}, dir_ / "mock.log");
  if (mock_ <= 0) {
    reason_ = "python3 -m dbusmock could not be started (is python3-dbusmock installed?)";
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (entries("ready").size() == readyBefore) {
    int status = 0;
    // Checking the child on every turn reports an early exit at once, with the mock's own output,
    // instead of after the full 30 seconds.
    if (::waitpid(mock_, &status, WNOHANG) == mock_ || Clock::now() > deadline) {
      std::ifstream in(dir_ / "mock.log");
      std::stringstream text;
      text << in.rdbuf();
      reason_ = "the BlueZ mock did not start:\n" + text.str();
      mock_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void MockBluez::stop() {
  end(mock_);
}

// Sends one control method and blocks for its reply, up to 10 seconds; a D-Bus failure is thrown
// as sdbus::Error. args must append the values in the order and with the types the method expects.
// It needs the connection made by the constructor.
void MockBluez::call(const std::string& method,
                     const std::function<void(sdbus::MethodCall&)>& args) {
  auto proxy = sdbus::createProxy(*control_, "org.bluez", "/");
  sdbus::MethodCall m = proxy->createMethodCall("org.bluez.Mock", method);
  args(m);
  proxy->callMethod(m, std::chrono::seconds(10));
}

void MockBluez::setFault(const std::string& name, bool on) {
  call("SetFault", [&](sdbus::MethodCall& m) { m << name << on; });
}

void MockBluez::powerAdapter(bool on) {
  call("PowerAdapter", [&](sdbus::MethodCall& m) { m << std::string("hci0") << on; });
}

void MockBluez::emitMalformed(const std::string& address) {
  call("EmitMalformed", [&](sdbus::MethodCall& m) { m << address; });
}

void MockBluez::setBattery(const std::string& address, int percent) {
  call("SetBattery", [&](sdbus::MethodCall& m) { m << address << static_cast<int32_t>(percent); });
}

std::map<std::string, int> MockBluez::levels(const std::string& address) {
  auto proxy = sdbus::createProxy(*control_, "org.bluez", "/");
  sdbus::MethodCall m = proxy->createMethodCall("org.bluez.Mock", "Levels");
  m << address;
  sdbus::MethodReply r = proxy->callMethod(m, std::chrono::seconds(10));
  std::map<std::string, int32_t> out;
  r >> out;
  return {out.begin(), out.end()};
}

// Parses the log anew on each call, so entries the mock has written since the last call are
// included.
std::vector<MockLogEntry> MockBluez::log() const {
  std::vector<MockLogEntry> out;
  std::ifstream in(dir_ / "writes.log");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    MockLogEntry e;
    // A line needs a number and two words to count; others are skipped. The rest of the line
    // becomes the detail, without its separating space and trailing spaces: "12.5 write AA 01 02 "
    // yields "01 02".
    if (!(words >> e.at >> e.what >> e.address)) continue;
    std::getline(words, e.detail);
    if (!e.detail.empty() && e.detail.front() == ' ') e.detail.erase(0, 1);
    while (!e.detail.empty() && e.detail.back() == ' ') e.detail.pop_back();
    out.push_back(std::move(e));
  }
  return out;
}

// Filters by kind and, unless address is empty, by device. The order of the log is kept.
std::vector<MockLogEntry> MockBluez::entries(const std::string& what,
                                             const std::string& address) const {
  std::vector<MockLogEntry> out;
  for (auto& e : log())
    if (e.what == what && (address.empty() || e.address == address)) out.push_back(std::move(e));
  return out;
}

}  // namespace qv::testing
