/*
 * Points the XDG variables at paths inside a fresh temporary folder, and on destruction puts the
 * environment back and deletes the folder. The old values are saved before the first change, so
 * the order in the constructor matters. The environment belongs to the whole process, so lifetimes
 * of two instances must nest, not overlap. The static helpers work on any path.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// A private temporary folder used as the user's XDG config, data, state and
// cache homes for the life of one test.
class TempHome {
 public:
  TempHome() {
    // HOME is saved although it is not redirected here, so a test's own change to it is undone
    // too.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // nullopt marks a variable that was unset, which the destructor must remove, not set to an
      // empty string.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvpersist-XXXXXX").string();
    // mkdtemp writes the final name into the buffer, hence the mutable string.
    root_ = ::mkdtemp(tmpl.data());
    // Only the root exists at this point; the four folders are just names until something creates
    // them.
    config_ = root_ / "config";
    data_ = root_ / "data";
    state_ = root_ / "state";
    cache_ = root_ / "cache";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("XDG_STATE_HOME", state_.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  }
  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& config() const { return config_; }
  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& state() const { return state_; }
  const std::filesystem::path& cache() const { return cache_; }

  static std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty, just like an empty one.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  static unsigned mode(const std::filesystem::path& path) {
    // Keeps the nine rwx bits: a folder with mode 01777 gives 0777.
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
  }

 private:
  std::filesystem::path root_, config_, data_, state_, cache_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
