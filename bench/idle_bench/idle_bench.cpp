// What the program costs while nothing happens: the built program runs
// offscreen on a profile of its own, is left to settle, and then its CPU
// ticks and voluntary context switches (the wake-ups) are counted per thread
// from /proc, with the resident memory at the end. Scenarios: a fresh
// profile (the terms screen) and one that has accepted the terms (the home),
// each with a sound server (a PulseAudio daemon of our own with null
// devices) and without one, and the main screen of a reachable server with
// no session (the local server stack, `dev_server`, on loopback). The
// `-x11` scenarios run the program on an X server of their own (Xvfb, as
// the product tests start it) instead of offscreen.
//
//   idle_bench [--settle S] [--count S] [--only NAME] [--shot DIR] [--program EXE]
//
// --program: another build's program (say, the base of a change, measured
// beside this one).
// --shot: also start each scenario once with the runner's screenshot
// switch, so DIR/NAME.png shows the screen that is measured.
//
// Not run by the tests: it takes about half a minute per scenario.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/pulse_daemon.h"
#include "persistence_plugin/user_registry.h"
#include "tools/service_env/service_env.h"

namespace {

namespace fs = std::filesystem;

const char* program = HUSHLANTERN_EXE;

struct ThreadSample {
  std::string name;
  long ticks = 0;     // user + system, in clock ticks
  long switches = 0;  // voluntary context switches
};

std::map<std::string, ThreadSample> sampleThreads(pid_t pid) {
  std::map<std::string, ThreadSample> out;
  std::error_code ec;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  for (const auto& entry : fs::directory_iterator(tasks, ec)) {
    ThreadSample s;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    s.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stol(f);
      if (i == 15) stime = std::stol(f);
    }
    s.ticks = utime + stime;
    std::ifstream status(entry.path() / "status");
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.switches = std::stol(line.substr(24));
    out[entry.path().filename()] = s;
  }
  return out;
}

long residentKb(pid_t pid) {
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The shared libraries mapped, their resident pages, and those of FFmpeg
// and GStreamer themselves (which bring the codec libraries with them).
struct LibraryPages {
  size_t libraries = 0;
  long residentKb = 0;
  size_t media = 0;  // libav*, libsw*, libgst*
  long mediaKb = 0;
};

LibraryPages libraryPages(pid_t pid) {
  std::ifstream smaps(fs::path("/proc") / std::to_string(pid) / "smaps");
  std::map<std::string, long> kb;
  std::string current;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      const size_t slash = line.find('/');
      current = slash != std::string::npos && line.find(".so", slash) != std::string::npos
                    ? line.substr(slash)
                    : std::string();
      if (!current.empty()) kb.emplace(current, 0);
    } else if (!current.empty() && line.rfind("Rss:", 0) == 0) {
      kb[current] += std::stol(line.substr(4));
    }
  }
  LibraryPages out;
  for (const auto& [path, k] : kb) {
    ++out.libraries;
    out.residentKb += k;
    const std::string name = fs::path(path).filename().string();
    if (name.rfind("libav", 0) == 0 || name.rfind("libsw", 0) == 0 ||
        name.rfind("libgst", 0) == 0) {
      ++out.media;
      out.mediaKb += k;
    }
  }
  return out;
}

// The stored acceptance of the current terms, as the program writes it.
bool acceptTerms(const fs::path& configHome) {
  quorvanta_persistence::FileUserRegistry registry(configHome);
  const std::string value = R"({"version":"2026-10-11","acceptedAt":"2026-12-01T00:00:00Z"})";
  std::vector<uint8_t> data;
  for (const char c : value) {
    data.push_back(static_cast<uint8_t>(c));
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(0);
  return registry.setValue("Software\\Quorvanta\\Live\\Preferences", u"module.terms.state.v1",
                           quorvanta_persistence::RegistryValueType::string,
                           data) == quorvanta_persistence::RegistryStatus::ok;
}

struct Scenario {
  const char* name;
  bool accepted;
  bool soundServer;
  bool liveServer = false;
  bool x11 = false;
};

// A helper process, ended with the scenario.
class Child {
 public:
  Child() = default;
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 protected:
  pid_t pid_ = -1;
};

// An X server of our own; it takes the first free display and names it on
// a pipe, so two runs at once never share one.
class XServer : Child {
 public:
  explicit XServer(const fs::path& root) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                  "-screen",   "0",          "1600x1000x24",
                                  "-nolisten", "tcp",        "-noreset"};
    std::vector<std::string> env = qv::testing::serviceEnvironment(root / "x-home", root / "run");
    const auto argp = qv::testing::pointersTo(args);
    const auto envp = qv::testing::pointersTo(env);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execvpe("Xvfb", argp.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    std::string text;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') text += c;
    close(fds[0]);
    if (!text.empty()) display_ = ":" + text;
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
};

// The local server stack on loopback, as the product tests run it; its
// origin and certificate authority for the program's environment.
class DevServer : Child {
 public:
  explicit DevServer(const fs::path& root) {
    const fs::path ready = root / "server-ready.json";
    std::vector<std::string> args{
        DEV_SERVER_EXE, "--data",      (root / "server").string(), "--port", "0", "--tls-port", "0",
        "--ready-file", ready.string()};
    std::vector<std::string> env =
        qv::testing::serviceEnvironment(root / "server-home", root / "run");
    const auto argp = qv::testing::pointersTo(args);
    const auto envp = qv::testing::pointersTo(env);
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execve(DEV_SERVER_EXE, argp.data(), envp.data());
      _exit(127);
    }
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      std::ifstream in(ready);
      std::stringstream text;
      text << in.rdbuf();
      const std::string json = text.str();
      const auto key = json.find("\"origin\"");
      if (key != std::string::npos) {
        const auto open = json.find('"', json.find(':', key) + 1);
        const auto close = json.find('"', open + 1);
        origin_ = json.substr(open + 1, close - open - 1);
        ca_ = (root / "server" / "tls" / "ca.pem").string();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool ok() const { return !origin_.empty(); }
  const std::string& origin() const { return origin_; }
  const std::string& ca() const { return ca_; }

 private:
  std::string origin_, ca_;
};

bool runScenario(const Scenario& sc, int settleS, int countS, const std::string& shotDir) {
  char tmpl[] = "/tmp/qv-idle-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  const fs::path root = tmpl;
  for (const char* d : {"home", "config", "data", "cache", "state", "run"})
    fs::create_directories(root / d);
  fs::permissions(root / "run", fs::perms::owner_all);
  if (sc.accepted && !acceptTerms(root / "config")) {
    std::fprintf(stderr, "%s: could not write the acceptance\n", sc.name);
    return false;
  }
  std::unique_ptr<qv::audio::testing::PulseDaemon> daemon;
  std::string server = "unix:" + (root / "no-server" / "native").string();
  if (sc.soundServer) {
    daemon = std::make_unique<qv::audio::testing::PulseDaemon>();
    if (!daemon->ok()) {
      std::fprintf(stderr, "%s: %s\n", sc.name, daemon->reason().c_str());
      return false;
    }
    daemon->addNullSink("spk", "IdleSpeaker");
    daemon->addNullSource("mic", "IdleMic");
    server = daemon->server();
  }
  std::unique_ptr<DevServer> live;
  if (sc.liveServer) {
    live = std::make_unique<DevServer>(root);
    if (!live->ok()) {
      std::fprintf(stderr, "%s: the local server stack did not start\n", sc.name);
      return false;
    }
  }

  std::unique_ptr<XServer> x;
  if (sc.x11) {
    x = std::make_unique<XServer>(root);
    if (!x->ok()) {
      std::fprintf(stderr, "%s: the X server did not start\n", sc.name);
      return false;
    }
  }

  auto start = [&](const std::string& shot) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("PULSE_SERVER", server.c_str(), 1);
    if (x) {
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      setenv("DISPLAY", x->display().c_str(), 1);
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      unsetenv("DISPLAY");
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-idle-bus", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    if (live) {
      setenv("HUSHLANTERN_LIVE_ORIGIN", live->origin().c_str(), 1);
      setenv("HUSHLANTERN_EXTRA_CA_FILE", live->ca().c_str(), 1);
      setenv("CORVEL_EXTRA_CA_FILE", live->ca().c_str(), 1);
    }
    if (shot.empty()) {
      unsetenv("HUSHLANTERN_SCREENSHOT");
    } else {
      setenv("HUSHLANTERN_SCREENSHOT", shot.c_str(), 1);
    }
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  };
  if (!shotDir.empty()) {
    // The runner writes the settled first frame and ends.
    const pid_t shooter = start((fs::path(shotDir) / (std::string(sc.name) + ".png")).string());
    int status = 0;
    if (shooter > 0) waitpid(shooter, &status, 0);
  }
  const pid_t pid = start({});
  if (pid < 0) return false;
  std::this_thread::sleep_for(std::chrono::seconds(settleS));
  const auto before = sampleThreads(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(countS));
  const auto after = sampleThreads(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long rss = residentKb(pid);
  const LibraryPages libs = libraryPages(pid);
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  daemon.reset();
  live.reset();
  x.reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (after.empty()) {
    std::fprintf(stderr, "%s: the program ended before the count\n", sc.name);
    return false;
  }

  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  long ticks = 0, switches = 0;
  std::printf("%s\n", sc.name);
  for (const auto& [tid, a] : after) {
    const auto it = before.find(tid);
    const long dt = a.ticks - (it == before.end() ? 0 : it->second.ticks);
    const long ds = a.switches - (it == before.end() ? 0 : it->second.switches);
    ticks += dt;
    switches += ds;
    if (dt > 0 || ds > 0)
      std::printf("  thread %-8s %-16s %6.3f %%  %7.2f wake-ups/s\n", tid.c_str(), a.name.c_str(),
                  100.0 * dt / hz / wall, ds / wall);
  }
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  loadavg >> load;
  std::printf("  total %6.3f %% of a core, %.2f wake-ups/s, %zu threads, RSS %.1f MB, load %s\n",
              100.0 * ticks / hz / wall, switches / wall, after.size(), rss / 1024.0, load.c_str());
  std::printf("  %zu libraries, %.1f MB resident; FFmpeg and GStreamer: %zu, %.1f MB\n",
              libs.libraries, libs.residentKb / 1024.0, libs.media, libs.mediaKb / 1024.0);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int settle = 10, count = 20;
  std::string only, shotDir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--settle") == 0) settle = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--count") == 0) count = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--shot") == 0) shotDir = argv[i + 1];
    if (std::strcmp(argv[i], "--program") == 0) program = argv[i + 1];
  }
  const Scenario scenarios[] = {
      {"terms-screen", false, true},
      {"terms-screen-no-sound-server", false, false},
      {"home", true, true},
      {"home-no-sound-server", true, false},
      {"main-screen", true, true, true},
      {"main-screen-no-sound-server", true, false, true},
      {"terms-screen-x11", false, true, false, true},
      {"home-x11", true, true, false, true},
      {"main-screen-x11", true, true, true, true},
  };
  bool ok = true;
  for (const auto& sc : scenarios)
    if (only.empty() || only == sc.name) ok = runScenario(sc, settle, count, shotDir) && ok;
  return ok ? 0 : 1;
}
