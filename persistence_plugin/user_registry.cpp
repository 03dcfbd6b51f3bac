/*
 * Maps registry keys to files and keeps the values of a key as one list of records. Every
 * operation locates the file and parses it in full; changes then rewrite it as a whole. Writers
 * hold a lock file from their deciding load to the write, while readers take no lock and rely on
 * the file being replaced atomically. A missing file means notFound and an unparsable one
 * openFailed, a difference setValue depends on when it chooses between starting a new key and
 * refusing.
 */
#include "persistence_plugin/user_registry.h"

#include <cstring>

#include "persistence_plugin/private_files.h"

namespace quorvanta_persistence {

namespace fs = std::filesystem;

namespace {

// "QVREG" 0 1 0: format 1. Then per value: u32 name length (UTF-16 units),
// the name (UTF-16LE), u32 type, u32 data size, the data. Little-endian.
constexpr uint8_t kMagic[8] = {'Q', 'V', 'R', 'E', 'G', 0, 1, 0};
// 64 MiB. Used both as the read limit in load and as the bound on what setValue writes, so the two
// must stay equal or a written key could become unreadable.
constexpr size_t kMaxKeyFileSize = 64u << 20;

// Decides whether two names are the same value, for lookup, replacement, deletion and the
// duplicate check in parse.
bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) -> char16_t { return (c >= u'A' && c <= u'Z') ? c + 32 : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Needs pos <= bytes.size(), or the unsigned subtraction would wrap. When fewer than four bytes
// remain, pos and v are left alone.
bool getU32(std::span<const uint8_t> bytes, size_t& pos, uint32_t& v) {
  if (bytes.size() - pos < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[pos + i]) << (8 * i);
  pos += 4;
  return true;
}

}  // namespace

FileUserRegistry::FileUserRegistry(std::optional<fs::path> root) : root_(std::move(root)) {}

// Turns "Software\\Quorvanta\\Live\\Preferences" into the folders Quorvanta and Live and the file
// Preferences.reg below the base.
std::optional<FileUserRegistry::Location> FileUserRegistry::locate(std::string_view key) const {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = key.find('\\', start);
    parts.emplace_back(key.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // HKCU\Software is what the XDG config folder stands for.
  if (!parts.empty() && parts.front() == "Software") parts.erase(parts.begin());
  // Reached for the key "Software" alone. An empty key gives one empty part instead and is refused
  // in the loop below.
  if (parts.empty()) return std::nullopt;
  for (const auto& part : parts) {
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return std::nullopt;
    }
  }
  auto base = root_ ? root_ : xdgConfigHome();
  if (!base) return std::nullopt;
  Location location;
  location.base = *base;
  location.folders.assign(parts.begin(), parts.end() - 1);
  fs::path dir = *base;
  for (const auto& folder : location.folders) dir /= folder;
  location.file = dir / (parts.back() + ".reg");
  return location;
}

std::optional<fs::path> FileUserRegistry::keyFile(std::string_view key) const {
  auto location = locate(key);
  if (!location) return std::nullopt;
  return location->file;
}

std::vector<uint8_t> FileUserRegistry::serialise(const std::vector<Entry>& entries) {
  std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
  for (const auto& entry : entries) {
    // The casts to 32 bits lose nothing: setValue and parse keep names within kMaxValueNameLength
    // and data within the file limit.
    putU32(out, static_cast<uint32_t>(entry.name.size()));
    for (char16_t c : entry.name) {
      out.push_back(static_cast<uint8_t>(c & 0xFF));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    putU32(out, static_cast<uint32_t>(entry.value.type));
    putU32(out, static_cast<uint32_t>(entry.value.data.size()));
    out.insert(out.end(), entry.value.data.begin(), entry.value.data.end());
  }
  return out;
}

// Accepts a file only if it parses to the last byte. On false, entries may hold the records read
// so far and must not be used. The header alone is a valid key without values.
bool FileUserRegistry::parse(std::span<const uint8_t> bytes, std::vector<Entry>& entries) {
  entries.clear();
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return false;
  }
  size_t pos = sizeof kMagic;
  while (pos < bytes.size()) {
    uint32_t nameLength = 0, type = 0, size = 0;
    // The limit and the remaining size are checked before the name is resized, so a damaged length
    // cannot cause a huge allocation or a read past the end.
    if (!getU32(bytes, pos, nameLength) || nameLength > kMaxValueNameLength ||
        bytes.size() - pos < size_t{nameLength} * 2) {
      return false;
    }
    Entry entry;
    entry.name.resize(nameLength);
    for (uint32_t i = 0; i < nameLength; ++i) {
      entry.name[i] = static_cast<char16_t>(bytes[pos] | (bytes[pos + 1] << 8));
      pos += 2;
    }
    if (!getU32(bytes, pos, type) || !getU32(bytes, pos, size) || bytes.size() - pos < size) {
      return false;
    }
    entry.value.type = static_cast<RegistryValueType>(type);
    entry.value.data.assign(bytes.begin() + pos, bytes.begin() + pos + size);
    pos += size;
    for (const auto& other : entries) {
      // Two names equal but for ASCII case would make lookups depend on order, so such a file
      // counts as damaged.
      if (sameName(other.name, entry.name)) return false;
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

RegistryStatus FileUserRegistry::load(const fs::path& file, std::vector<Entry>& entries) const {
  std::vector<uint8_t> bytes;
  switch (readWholeFile(file, bytes, kMaxKeyFileSize)) {
    case FileReadStatus::notFound:
      return RegistryStatus::notFound;
    case FileReadStatus::failed:
      return RegistryStatus::openFailed;
    case FileReadStatus::ok:
      break;
  }
  return parse(bytes, entries) ? RegistryStatus::ok : RegistryStatus::openFailed;
}

RegistryStatus FileUserRegistry::queryValue(std::string_view key, std::u16string_view name,
                                            RegistryValue& out) {
  auto location = locate(key);
  if (!location) return RegistryStatus::openFailed;
  std::vector<Entry> entries;
  if (auto status = load(location->file, entries); status != RegistryStatus::ok) return status;
  for (auto& entry : entries) {
    if (sameName(entry.name, name)) {
      // out is written on this path alone; with any other status the caller's value is unchanged.
      out = std::move(entry.value);
      return RegistryStatus::ok;
    }
  }
  return RegistryStatus::notFound;
}

RegistryStatus FileUserRegistry::setValue(std::string_view key, std::u16string_view name,
                                          RegistryValueType type, std::span<const uint8_t> data) {
  // Tested first, so a refused value creates neither folders nor a lock file.
  if (name.size() > kMaxValueNameLength || data.size() > kMaxKeyFileSize) {
    return RegistryStatus::failed;
  }
  auto location = locate(key);
  // The folders must exist before the lock is taken, because the lock file sits beside the key
  // file.
  if (!location || !ensurePrivateDirs(location->base, location->folders)) {
    return RegistryStatus::openFailed;
  }
  // Held until return, so it covers load, change and write. If it were taken after the load, two
  // writers could start from the same list and the later one would drop the other's value.
  FileLock lock(location->file.string() + ".lock");
  if (!lock.held()) return RegistryStatus::openFailed;
  std::vector<Entry> entries;
  const auto status = load(location->file, entries);
  // A damaged key is never replaced: that would drop every other value.
  if (status != RegistryStatus::ok && status != RegistryStatus::notFound) return status;
  bool replaced = false;
  for (auto& entry : entries) {
    if (sameName(entry.name, name)) {
      // The name is left alone, which keeps the first spelling and the stored order.
      entry.value = {type, {data.begin(), data.end()}};
      replaced = true;
      break;
    }
  }
  if (!replaced) entries.push_back({std::u16string(name), {type, {data.begin(), data.end()}}});
  const auto bytes = serialise(entries);
  // The first size check covered the new data alone. The file adds an 8-byte header and, per
  // record, 12 bytes plus the name, on top of the other values.
  if (bytes.size() > kMaxKeyFileSize) return RegistryStatus::failed;
  return writeFileAtomically(location->file, bytes) ? RegistryStatus::ok : RegistryStatus::failed;
}

RegistryStatus FileUserRegistry::deleteValue(std::string_view key, std::u16string_view name) {
  auto location = locate(key);
  if (!location) return RegistryStatus::openFailed;
  // Nothing to lock when the key was never created.
  std::vector<Entry> entries;
  if (auto status = load(location->file, entries); status != RegistryStatus::ok) return status;
  FileLock lock(location->file.string() + ".lock");
  if (!lock.held()) return RegistryStatus::openFailed;
  // Loaded again because another process may have changed the file before the lock was obtained;
  // parse clears the entries of the first load.
  if (auto status = load(location->file, entries); status != RegistryStatus::ok) return status;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (sameName(it->name, name)) {
      entries.erase(it);
      // Removing the last value leaves a file with just the header, so valueNames then returns ok
      // with no names, not notFound.
      return writeFileAtomically(location->file, serialise(entries)) ? RegistryStatus::ok
                                                                     : RegistryStatus::failed;
    }
  }
  return RegistryStatus::notFound;
}

RegistryStatus FileUserRegistry::valueNames(std::string_view key,
                                            std::vector<std::u16string>& names) {
  // Cleared before anything can fail, so an error never leaves names from an earlier call.
  names.clear();
  auto location = locate(key);
  if (!location) return RegistryStatus::openFailed;
  std::vector<Entry> entries;
  if (auto status = load(location->file, entries); status != RegistryStatus::ok) return status;
  for (auto& entry : entries) names.push_back(std::move(entry.name));
  return RegistryStatus::ok;
}

}  // namespace quorvanta_persistence
