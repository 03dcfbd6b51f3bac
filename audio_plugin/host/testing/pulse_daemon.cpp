/*
 * Runs a private PulseAudio daemon as a child process and drives it with the pactl and pacat
 * tools. Both constructors lead to start(), which fills the folder, points this process's PULSE_
 * variables at the new socket, spawns the daemon and polls it until it answers. Device calls
 * become pactl argument lists and are judged by exit status or by the module number printed. The
 * destructor stops the daemon, puts the variables back and deletes the folder.
 */
#include "host/testing/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

// Shared with the fake buses in tools/, which this library does not link.
#include "../../../tools/service_env/service_env.h"

extern char** environ;

namespace qv::audio::testing {

namespace {

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // Names are compared up to and including the equals sign, so an extra HOME=/a replaces an
    // inherited HOME=/root but leaves HOMEPAGE=x alone.
    for (const auto& x : extra)
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A negative descriptor leaves that stream as inherited. The program is looked up on this
// process's PATH, not on one in env. The caller owns the child returned and has to wait for it; -1
// means none was started.
pid_t spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int stderrFd,
            std::vector<std::string> env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  std::vector<std::string> args = argv;
  auto argp = qv::testing::pointersTo(args);
  auto envp = qv::testing::pointersTo(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int runWith(const std::vector<std::string>& argv, std::string* output,
            std::vector<std::string> env) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = spawn(argv, devnull, pipeFds[1], devnull, std::move(env));
  // The child has its own copy of the write end. If this one stayed open, the read loop would
  // never see the end of the output.
  close(pipeFds[1]);
  if (devnull >= 0) close(devnull);
  std::string text;
  char buffer[4096];
  // The pipe is drained before the wait: a child with more output than the pipe holds would block
  // in write and never exit.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  close(pipeFds[0]);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = std::move(text);
  // A child ended by a signal has no exit code and counts as -1, like one that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, std::string* output,
               const std::vector<std::string>& extraEnvironment) {
  return runWith(argv, output, environmentWith(extraEnvironment));
}

PulseDaemon::PulseDaemon() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvpulse-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place. If it fails, dir_ stays empty, start() is
  // not run and ok() stays false.
  if (mkdtemp(tmpl.data()) == nullptr) {
    reason_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  start();
}

// The folder passes to this object: the destructor deletes it with everything in it.
PulseDaemon::PulseDaemon(const std::filesystem::path& dir) : dir_(dir) {
  start();
}

void PulseDaemon::start() {
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  const std::string socket = (dir_ / "native").string();
  server_ = "unix:" + socket;
  {
    // The braces end the stream's life here, so the file is flushed and closed before a client
    // reads it.
    std::ofstream config(dir_ / "client.conf");
    config << "autospawn = no\n";
  }
  // Copied into strings because the setenv calls below may invalidate what getenv returned. The
  // variables belong to the whole process, so daemons whose lives overlap must be destroyed in
  // reverse order for the first values to come back.
  if (const char* s = std::getenv("PULSE_SERVER")) {
    hadServer_ = true;
    savedServer_ = s;
  }
  if (const char* s = std::getenv("PULSE_CLIENTCONFIG")) {
    hadClientConfig_ = true;
    savedClientConfig_ = s;
  }
  setenv("PULSE_SERVER", server_.c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", (dir_ / "client.conf").c_str(), 1);

  const int log =
      open((dir_ / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // No bus and no display: a daemon on a session bus (or on one that libdbus
  // launched over the display) claims the one name every other daemon there
  // claims too, and the second dies.
  daemon_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=false", "--disable-shm=yes",
                   "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
                  devnull, log, log, qv::testing::serviceEnvironment(dir_ / "home", dir_ / "run"));
  if (log >= 0) close(log);
  if (devnull >= 0) close(devnull);
  if (daemon_ < 0) {
    reason_ = "pulseaudio could not be started (is it installed?)";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    bool up = false;
    pactl({"info"}, &up);
    if (up) {
      ok_ = true;
      return;
    }
    int status = 0;
    // Notices a daemon that died early instead of waiting out the 15 seconds. This call also reaps
    // it, so daemon_ is cleared to keep the destructor from signalling a process number that may
    // since belong to another program.
    if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
      daemon_ = -1;
      reason_ = "pulseaudio exited at start";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // daemon_ keeps its number here, so the destructor still stops a daemon that runs but never
  // answered.
  reason_ = "pulseaudio did not answer";
}

PulseDaemon::~PulseDaemon() {
  if (daemon_ > 0) stop(daemon_);
  if (hadServer_)
    setenv("PULSE_SERVER", savedServer_.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  if (hadClientConfig_)
    setenv("PULSE_CLIENTCONFIG", savedClientConfig_.c_str(), 1);
  else
    unsetenv("PULSE_CLIENTCONFIG");
  std::error_code ignored;
  // Comes after the daemon has stopped, since its socket and log are in this folder. The
  // error_code form keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// An empty result can also come from a command that succeeded without printing, so callers that
// must tell the two apart pass succeeded.
std::string PulseDaemon::pactl(const std::vector<std::string>& args, bool* succeeded) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const int rc = runWith(argv, &out, clientEnvironment());
  if (succeeded) *succeeded = rc == 0;
  return rc == 0 ? out : std::string();
}

namespace {
// pactl prints the new module's index: "23\n" gives 23, as stoi stops at the newline. Empty output
// from a failed command, or text that is no number, gives -1.
int moduleNumber(const std::string& out) {
  try {
    return out.empty() ? -1 : std::stoi(out);
  } catch (...) {
    return -1;
  }
}
}  // namespace

int PulseDaemon::addNullSink(const std::string& name, const std::string& description, int channels,
                             int rate, const std::string& props) {
  // No shell is involved; PulseAudio itself parses the nested quotes. Description Desk with props
  // a=b arrives as sink_properties='device.description="Desk" a=b', so neither text may contain
  // quote marks that would end a value early.
  std::string properties = "device.description=\"" + description + "\"";
  if (!props.empty()) properties += " " + props;
  return moduleNumber(pactl({"load-module", "module-null-sink", "sink_name=" + name,
                             "channels=" + std::to_string(channels), "rate=" + std::to_string(rate),
                             "sink_properties='" + properties + "'"}));
}

int PulseDaemon::addNullSource(const std::string& name, const std::string& description,
                               int channels, int rate, const std::string& props) {
  const std::string shape = "channels=" + std::to_string(channels);
  if (props.empty())
    return moduleNumber(
        pactl({"load-module", "module-null-source", "source_name=" + name, shape,
               "rate=" + std::to_string(rate), "description='" + description + "'"}));
  // The null source takes no properties; a remapped source over a hidden
  // one does.
  if (moduleNumber(
          pactl({"load-module", "module-null-source", "source_name=" + name + "_raw", shape,
                 "rate=" + std::to_string(rate), "description='" + description + " raw'"})) < 0)
    return -1;
  // The number returned is that of the remapped source. The raw one, which had to exist first as
  // its master, goes on beneath it.
  return moduleNumber(pactl(
      {"load-module", "module-remap-source", "master=" + name + "_raw", "source_name=" + name,
       shape, "source_properties='device.description=\"" + description + "\" " + props + "'"}));
}

bool PulseDaemon::unload(int module) {
  bool ok = false;
  pactl({"unload-module", std::to_string(module)}, &ok);
  return ok;
}

bool PulseDaemon::setDefaultSink(const std::string& name) {
  bool ok = false;
  pactl({"set-default-sink", name}, &ok);
  return ok;
}

bool PulseDaemon::setDefaultSource(const std::string& name) {
  bool ok = false;
  pactl({"set-default-source", name}, &ok);
  return ok;
}

pid_t PulseDaemon::startPhoneStream() {
  // An endless supply of zeros keeps the stream playing silence until the caller passes the result
  // to stop(); the destructor does not end it.
  const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn({"pacat", "--playback", "--raw", "--property=media.role=phone"}, zero,
                          devnull, devnull, clientEnvironment());
  if (zero >= 0) close(zero);
  if (devnull >= 0) close(devnull);
  return pid;
}

std::vector<std::string> PulseDaemon::clientEnvironment() const {
  return qv::testing::serviceEnvironment(
      dir_ / "home", dir_ / "run",
      {"PULSE_SERVER=" + server_, "PULSE_CLIENTCONFIG=" + (dir_ / "client.conf").string()});
}

void PulseDaemon::stop(pid_t pid) {
  // kill() takes 0 as the caller's process group and -1 as every process it may signal, so a
  // failed spawn's -1 must not reach it.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

std::string PulseDaemon::sinkInputs() {
  return pactl({"list", "sink-inputs"});
}

}  // namespace qv::audio::testing
