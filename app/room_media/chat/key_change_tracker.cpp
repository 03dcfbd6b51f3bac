/*
 * Keeps two records per friend: the key each device last showed, and one current key, which is the
 * key observed most recently on whichever device. observeDevice compares a key with the device
 * record, updates both, then saves and signals. load merges a saved record into the same lists and
 * toJson writes them back as "devices" and "keys". Keys are held as hex text, and keyOf turns the
 * current one back into bytes, which safetyNumberWith hashes together with the own key.
 */
#include "room_media/chat/key_change_tracker.h"

#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "room_media/core/call_diag_log.h"

namespace qv::room_media {

namespace {

std::string keyHexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Accepts both letter cases, although keyHexOf writes only lower case, because loaded text also
// ends up here. Returns -1 for a character that is not a hex digit.
int keyNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string SafetyNumber::of(std::span<const std::uint8_t> keyA,
                             std::span<const std::uint8_t> keyB) {
  // Hex digits ascend in ASCII, so comparing the hex texts orders the keys as comparing their
  // bytes would. Sorting before hashing gives both people the same digest, whichever key each
  // calls their own.
  const bool aFirst = keyHexOf(keyA) <= keyHexOf(keyB);
  const auto first = aFirst ? keyA : keyB;
  const auto second = aFirst ? keyB : keyA;
  std::vector<std::uint8_t> input(kDomainLabel.begin(), kDomainLabel.end());
  input.push_back(0);
  input.insert(input.end(), first.begin(), first.end());
  input.insert(input.end(), second.begin(), second.end());
  std::uint8_t h[SHA256_DIGEST_LENGTH];
  SHA256(input.data(), input.size(), h);
  std::string out;
  for (int i = 0; i < 12; ++i) {
    // Each group reads three digest bytes as a big-endian number but advances by two, so
    // neighbouring groups share a byte: group 0 uses bytes 0 to 2, group 1 bytes 2 to 4, and group
    // 11 ends at byte 24. Bytes 1, 2, 3 give 65536 + 512 + 3 = 66051; 255, 255, 255 give 16777215,
    // which is cut to 77215.
    const std::uint32_t v = h[2 * i] * 65536u + h[2 * i + 1] * 256u + h[(2 * i + 2) % 32];
    char group[8];
    std::snprintf(group, sizeof group, "%05u", v % 100000u);
    if (i) out += ' ';
    out += group;
  }
  return out;
}

KeyChangeTracker& KeyChangeTracker::instance() {
  static KeyChangeTracker tracker;
  return tracker;
}

// Adds an empty entry for an unknown friend, so calling it changes the record. The returned
// reference stays valid while more friends are added, because list nodes do not move.
KeyChangeTracker::DeviceKeys& KeyChangeTracker::devicesOf(const std::string& friendId) {
  for (auto& [id, devices] : devices_)
    if (id == friendId) return devices;
  devices_.emplace_back(friendId, DeviceKeys{});
  return devices_.back().second;
}

std::string* KeyChangeTracker::findDevice(DeviceKeys& devices, const std::string& deviceId) {
  for (auto& [id, key] : devices)
    if (id == deviceId) return &key;
  return nullptr;
}

const std::string* KeyChangeTracker::currentOf(const std::string& friendId) const {
  for (const auto& [id, key] : keys_)
    if (id == friendId) return &key;
  return nullptr;
}

void KeyChangeTracker::setCurrent(const std::string& friendId, const std::string& hex) {
  for (auto& [id, key] : keys_) {
    if (id == friendId) {
      key = hex;
      return;
    }
  }
  keys_.emplace_back(friendId, hex);
}

KeyObservation KeyChangeTracker::observeDevice(const std::string& friendId,
                                               std::span<const std::uint8_t> key,
                                               const std::string& deviceId) {
  const std::string hex = keyHexOf(key);
  DeviceKeys& devices = devicesOf(friendId);
  std::string* previous = findDevice(devices, deviceId);
  if (previous && *previous == hex) {
    const std::string* current = currentOf(friendId);
    // A known key need not be the current one. If one device shows K1, another K2, and the first
    // shows K1 again, the current key must return to K1 and be saved.
    if (!current || *current != hex) {
      setCurrent(friendId, hex);
      persist();
    }
    return KeyObservation::known;
  }
  const KeyObservation result = previous ? KeyObservation::changed : KeyObservation::newDevice;
  if (previous) {
    *previous = hex;
  } else {
    devices.emplace_back(deviceId, hex);
  }
  setCurrent(friendId, hex);
  if (result == KeyObservation::changed)
    callDiag("key.rotated", "a friend device key was replaced and accepted");
  persist();
  changes_.emit();
  return result;
}

void KeyChangeTracker::persist() {
  if (!persist_) return;
  try {
    persist_(toJson());
  } catch (...) {
    // The record in memory stays authoritative for the run.
  }
}

void KeyChangeTracker::load(const std::optional<std::string>& text) {
  if (!text) return;
  // With exceptions turned off, malformed text yields a discarded value that is not an object, so
  // the merge is skipped and only the signal is sent.
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_object()) {
    auto isKey = [](const nlohmann::json& v) {
      // Checks only the length, 64 digits for a 32-byte key. Characters that are not hex digits
      // are caught later, when keyOf returns nullopt.
      return v.is_string() && v.get_ref<const std::string&>().size() == 64;
    };
    if (auto keys = value.find("keys"); keys != value.end() && keys->is_object()) {
      for (const auto& [friendId, key] : keys->items()) {
        if (!isKey(key)) continue;
        const std::string hex = key.get<std::string>();
        // A current key already observed in this run wins over the stored one.
        if (!currentOf(friendId)) keys_.emplace_back(friendId, hex);
        DeviceKeys& devices = devicesOf(friendId);
        if (!findDevice(devices, "")) devices.emplace_back("", hex);
      }
    }
    if (auto devices = value.find("devices"); devices != value.end() && devices->is_object()) {
      for (const auto& [friendId, entries] : devices->items()) {
        if (!entries.is_object()) continue;
        DeviceKeys& known = devicesOf(friendId);
        for (const auto& [deviceId, key] : entries.items()) {
          if (!isKey(key)) continue;
          if (std::string* slot = findDevice(known, deviceId)) {
            *slot = key.get<std::string>();
          } else {
            known.emplace_back(deviceId, key.get<std::string>());
          }
        }
      }
    }
  }
  changes_.emit();
}

std::string KeyChangeTracker::toJson() const {
  nlohmann::ordered_json out;
  out["devices"] = nlohmann::ordered_json::object();
  for (const auto& [friendId, devices] : devices_) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    for (const auto& [deviceId, key] : devices) entry[deviceId] = key;
    out["devices"][friendId] = std::move(entry);
  }
  out["keys"] = nlohmann::ordered_json::object();
  for (const auto& [friendId, key] : keys_) out["keys"][friendId] = key;
  return out.dump();
}

// Gives nullopt for a friend without a current key and for text that does not decode completely,
// so callers never receive part of a key.
std::optional<std::vector<std::uint8_t>> KeyChangeTracker::keyOf(
    const std::string& friendId) const {
  const std::string* hex = currentOf(friendId);
  if (!hex || hex->size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(hex->size() / 2);
  for (std::size_t i = 0; i < hex->size(); i += 2) {
    const int hi = keyNibble((*hex)[i]);
    const int lo = keyNibble((*hex)[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<std::string> KeyChangeTracker::safetyNumberWith(const std::string& friendId) const {
  const auto theirs = keyOf(friendId);
  if (!ownKey_ || !theirs) return std::nullopt;
  return SafetyNumber::of(*ownKey_, *theirs);
}

void KeyChangeTracker::resetForTests() {
  devices_.clear();
  keys_.clear();
  ownKey_.reset();
  // Dropping the callback keeps later observations from being written through one that an earlier
  // test installed.
  persist_ = {};
}

}  // namespace qv::room_media
