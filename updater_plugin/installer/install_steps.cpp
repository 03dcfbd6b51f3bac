/*
 * Reads the installer's arguments and swaps an installed program folder for one unpacked from an
 * update package. The parsed request drives the install: wait for the running program to end,
 * unpack beside the target, exchange the folders with two renames, then start the new program. The
 * installed folder stays untouched until the first rename. Both steps return false on failure.
 */
#include "updater_plugin/installer/install_steps.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "updater_plugin/update_core.h"

extern char** environ;

namespace quorvanta_updater {
namespace fs = std::filesystem;

namespace {

// Signal 0 delivers nothing and just tests for the process. Errors other than ESRCH, such as a
// lack of permission, mean it still exists. A pid of 0 or less means there is nothing to wait for.
bool processGone(long pid) {
  return pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

bool startDetached(const fs::path& program) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Puts the program in a session of its own, so it is not tied to the installer's.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t child = 0;
  int rc = posix_spawn(&child, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

}  // namespace

bool parseInstallArguments(const std::vector<std::string>& args, InstallRequest& out,
                           std::string& error) {
  // Stops before a name without a value, which is reported after the loop: of three arguments, the
  // first two are read and the third is named in the error.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& name = args[i];
    const std::string& value = args[i + 1];
    if (name == "--wait-pid") {
      try {
        out.waitPid = std::stol(value);
      } catch (...) {
        error = "bad --wait-pid";
        return false;
      }
    } else if (name == "--package") {
      out.package = value;
    } else if (name == "--signature" || name == "--public-key") {
      auto bytes = decodeBase64(value);
      if (!bytes) {
        error = "bad " + name;
        return false;
      }
      (name == "--signature" ? out.signature : out.publicKey) = std::move(*bytes);
    } else if (name == "--target") {
      out.target = value;
    } else if (name == "--program") {
      out.program = value;
    } else {
      error = "unknown argument " + name;
      return false;
    }
  }
  if (args.size() % 2 != 0) {
    error = "missing value of " + args.back();
    return false;
  }
  // "app" passes and "bin/app" does not, which keeps the program directly inside the target. ".."
  // has no parent path and needs its own test.
  fs::path program(out.program);
  if (out.package.empty() || out.target.empty() || out.program.empty() ||
      program.has_parent_path() || out.program == ".." || !out.target.is_absolute()) {
    error = "--package, --target (absolute) and --program (a plain name) are needed";
    return false;
  }
  return true;
}

bool runInstall(const InstallRequest& request, std::string& error) {
  auto deadline = std::chrono::steady_clock::now() + request.waitLimit;
  while (!processGone(request.waitPid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "the program did not end";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fs::path target = request.target.lexically_normal();
  // "/opt/app/" has an empty file name. Without this step the suffix would make
  // "/opt/app/.new.812", inside the folder to be replaced, instead of "/opt/app.new.812" beside
  // it.
  if (target.filename().empty()) target = target.parent_path();
  std::string suffix = "." + std::to_string(::getpid());
  fs::path fresh = target;
  fresh += ".new" + suffix;
  fs::path old = target;
  old += ".old" + suffix;
  std::error_code ec;
  fs::remove_all(fresh, ec);
  if (!unpackVerifiedTar(request.publicKey, request.package, request.signature, fresh, error,
                         request.afterCheck))
    return false;
  // Checked before the installed folder is moved, so a package without the program changes
  // nothing.
  if (!fs::is_regular_file(fresh / request.program)) {
    fs::remove_all(fresh, ec);
    error = "the update package holds no " + request.program;
    return false;
  }
  fs::rename(target, old, ec);
  if (ec) {
    fs::remove_all(fresh, ec);
    error = "cannot move the installed program aside";
    return false;
  }
  fs::rename(fresh, target, ec);
  if (ec) {
    // Puts the previous program back, since nothing is at the target between the two renames.
    fs::rename(old, target, ec);
    fs::remove_all(fresh, ec);
    error = "cannot move the new program in";
    return false;
  }
  fs::remove_all(old, ec);
  // A package that cannot be deleted does not make the install fail.
  std::error_code ignored;
  fs::remove(request.package, ignored);
  if (!startDetached(target / request.program)) {
    error = "the new program did not start";
    return false;
  }
  return true;
}

}  // namespace quorvanta_updater
