#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv::audio::testing {

// A PulseAudio user daemon of the test's own, in a private folder, with
// only the native protocol on a socket there and anonymous access, started
// with an environment of its own (no bus, no display). While it lives,
// PULSE_SERVER points this process (and the tools it runs) at it.
class PulseDaemon {
 public:
  PulseDaemon();
  // In a folder the caller made, so a client can be pointed at its socket
  // ("native" inside it) before the daemon starts.
  explicit PulseDaemon(const std::filesystem::path& dir);
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // False (with the reason) when the daemon could not be started.
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  const std::string& server() const { return server_; }

  // Runs pactl with the arguments; its standard output, or nothing on failure.
  std::string pactl(const std::vector<std::string>& args, bool* succeeded = nullptr);
  // Null devices; the result is the module number, -1 on failure. props are
  // extra "key=value" device properties.
  int addNullSink(const std::string& name, const std::string& description, int channels = 2,
                  int rate = 48000, const std::string& props = {});
  int addNullSource(const std::string& name, const std::string& description, int channels = 2,
                    int rate = 48000, const std::string& props = {});
  bool unload(int module);
  bool setDefaultSink(const std::string& name);
  bool setDefaultSource(const std::string& name);
  // Another application's call: a pacat stream with media.role=phone.
  pid_t startPhoneStream();
  static void stop(pid_t pid);
  // Lines of "pactl list sink-inputs" that mention key (for property checks).
  std::string sinkInputs();

 private:
  void start();
  // What pactl and pacat run with: this daemon, the folder's HOME.
  std::vector<std::string> clientEnvironment() const;
  std::filesystem::path dir_;
  std::string server_;
  pid_t daemon_ = -1;
  bool ok_ = false;
  std::string reason_;
  std::string savedServer_;
  bool hadServer_ = false;
  std::string savedClientConfig_;
  bool hadClientConfig_ = false;
};

// Runs a program and collects its standard output; -1 when it could not run.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::vector<std::string>& extraEnvironment = {});

}  // namespace qv::audio::testing
