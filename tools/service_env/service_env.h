#pragma once
// The environment of a service a test starts (a bus, a sound daemon): the
// whole of it, so that nothing of the desktop the tests run on reaches it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::testing {

// PATH and the temporary folder of this process, a HOME and runtime folder of
// the service's own (made here, 0700), no bus ("disabled:" keeps libdbus from
// launching one over a display) and no display; `extra` ("NAME=value") adds
// or replaces.
inline std::vector<std::string> serviceEnvironment(const std::filesystem::path& home,
                                                   const std::filesystem::path& runtime,
                                                   const std::vector<std::string>& extra = {}) {
  std::error_code ignored;
  for (const auto& folder : {home, runtime}) {
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
  }
  std::vector<std::string> env{
      "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(), "LANG=C.UTF-8",
      "DBUS_SESSION_BUS_ADDRESS=disabled:", "DBUS_SYSTEM_BUS_ADDRESS=disabled:"};
  for (const char* name : {"PATH", "TMPDIR"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  for (const std::string& e : extra) {
    const std::string key = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& old) { return old.starts_with(key); });
    env.push_back(e);
  }
  return env;
}

// A NULL-terminated array over `items` for exec and posix_spawn; lives as
// long as `items`.
inline std::vector<char*> pointersTo(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace qv::testing
