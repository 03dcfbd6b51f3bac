#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta_persistence {

// Value types of the per-user registry. Other tools may leave any type, so
// a stored type is kept as its number.
enum class RegistryValueType : uint32_t {
  none = 0,
  string = 1,
  expandString = 2,
  binary = 3,
  dword = 4,
  dwordBigEndian = 5,
  link = 6,
  multiString = 7,
  qword = 11,
};

struct RegistryValue {
  RegistryValueType type = RegistryValueType::none;
  std::vector<uint8_t> data;
};

enum class RegistryStatus {
  ok,
  notFound,    // the key or the value does not exist
  openFailed,  // the key exists but cannot be opened (unreadable, damaged)
  failed,      // the operation itself failed
};

// The per-user registry: keys (backslash paths such as
// "Software\\Maker\\Product\\Section") holding named, typed values. Value
// names compare ignoring ASCII case and keep the spelling they were first
// stored with. Every call opens the key, does its work and closes it again.
class UserRegistry {
 public:
  static constexpr size_t kMaxValueNameLength = 16383;

  virtual ~UserRegistry() = default;
  virtual RegistryStatus queryValue(std::string_view key, std::u16string_view name,
                                    RegistryValue& out) = 0;
  // Creates the key when missing; an existing value keeps its place.
  virtual RegistryStatus setValue(std::string_view key, std::u16string_view name,
                                  RegistryValueType type, std::span<const uint8_t> data) = 0;
  virtual RegistryStatus deleteValue(std::string_view key, std::u16string_view name) = 0;
  // Value names in stored order.
  virtual RegistryStatus valueNames(std::string_view key, std::vector<std::u16string>& names) = 0;
};

// The registry kept in files: one file per key, "<config>/<path below
// Software>.reg" (so "Software\\Quorvanta\\Live\\Preferences" is
// "$XDG_CONFIG_HOME/Quorvanta/Live/Preferences.reg"), folders 0700, files
// 0600, replaced atomically on every change. The root defaults to the XDG
// config folder, looked up at each call.
class FileUserRegistry : public UserRegistry {
 public:
  explicit FileUserRegistry(std::optional<std::filesystem::path> root = std::nullopt);

  RegistryStatus queryValue(std::string_view key, std::u16string_view name,
                            RegistryValue& out) override;
  RegistryStatus setValue(std::string_view key, std::u16string_view name, RegistryValueType type,
                          std::span<const uint8_t> data) override;
  RegistryStatus deleteValue(std::string_view key, std::u16string_view name) override;
  RegistryStatus valueNames(std::string_view key, std::vector<std::u16string>& names) override;

  // The file that holds a key; nullopt for a malformed key path or when
  // there is no config folder.
  std::optional<std::filesystem::path> keyFile(std::string_view key) const;

 private:
  struct Entry {
    std::u16string name;
    RegistryValue value;
  };
  struct Location {
    std::filesystem::path base;
    std::vector<std::string> folders;
    std::filesystem::path file;
  };
  std::optional<Location> locate(std::string_view key) const;
  RegistryStatus load(const std::filesystem::path& file, std::vector<Entry>& entries) const;
  static std::vector<uint8_t> serialise(const std::vector<Entry>& entries);
  static bool parse(std::span<const uint8_t> bytes, std::vector<Entry>& entries);

  std::optional<std::filesystem::path> root_;
};

}  // namespace quorvanta_persistence
