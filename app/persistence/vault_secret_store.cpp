/*
 * Keeps secrets in one encrypted file whose key lives in the platform's secret store, and takes
 * over values that store still holds. Public calls forward to static coroutines on a shared State;
 * each waits for its turn in the queue, opens the vault if needed, then answers from memory or
 * commits. A commit builds a complete new document, replaces the file and only then updates
 * memory. The managed set decides whether the platform store may still be asked for a key, and the
 * file lock decides whether this process may write.
 */
#include "persistence/vault_secret_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "base/async_result.h"
#include "base/qt_scheduler.h"
#include "persistence/vault_codec.h"

namespace qv::persistence {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyName = "vault.key.v1";
constexpr std::array<const char*, 5> kLegacyKeys = {"chat.identity.v1", "friends.identity.v1",
                                                    "friends.state.v1", "friends.sync.enabled",
                                                    "friends.push.registrations.v1"};
constexpr const char* kInUse =
    "Another Hushlantern window or build is using this profile; this one can read but not change "
    "it.";
constexpr size_t kMaxVaultFileSize = 16u << 20;

bool reservedKey(const std::string& key) {
  return key == kKeyName || key.starts_with("vault.");
}

std::string failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The vault key in memory only, wiped when dropped.
class VaultKey {
 public:
  VaultKey() = default;
  // Not copyable, so the key bytes are not spread over memory that the destructor does not wipe.
  VaultKey(const VaultKey&) = delete;
  VaultKey& operator=(const VaultKey&) = delete;
  ~VaultKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  std::array<uint8_t, VaultCodec::kKeySize>& bytes() { return bytes_; }
  const std::array<uint8_t, VaultCodec::kKeySize>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, VaultCodec::kKeySize> bytes_{};
};

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Collects bits and emits a character for each 6. For 32 bytes, 42 characters take 252 bits and
// the 4 left over are shifted up by 2 to form the 43rd.
std::string base64UrlUnpadded(std::span<const uint8_t> bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kBase64Url[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kBase64Url[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

// Padded or unpadded base64url of exactly 32 bytes; anything else is no key.
std::unique_ptr<VaultKey> decodeKey(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  std::string_view body = *text;
  size_t padding = 0;
  while (!body.empty() && body.back() == '=') {
    body.remove_suffix(1);
    ++padding;
  }
  // Padding is optional, but when present the whole text must be a multiple of 4 long. A remainder
  // of 1 means 6 stray bits, which cannot hold a byte. The usual 43 characters leave a remainder
  // of 3.
  if (padding > 2 || (padding > 0 && text->size() % 4 != 0) || body.size() % 4 == 1) {
    return nullptr;
  }
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : body) {
    // strchr also finds the terminating NUL, which would count as index 64, so a NUL character is
    // turned away first.
    const char* p = c ? std::strchr(kBase64Url, c) : nullptr;
    if (!p) return nullptr;
    buffer = (buffer << 6) | static_cast<uint32_t>(p - kBase64Url);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(buffer >> bits));
    }
  }
  std::unique_ptr<VaultKey> key;
  if (out.size() == VaultCodec::kKeySize) {
    key = std::make_unique<VaultKey>();
    std::copy(out.begin(), out.end(), key->bytes().begin());
  }
  OPENSSL_cleanse(out.data(), out.size());
  return key;
}

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Creates each missing level from the root down with mode 0700; for /a/b that is /a, then /a/b.
// Levels that exist are accepted and keep their mode.
void ensureFolder(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      throwErrno("The vault folder could not be created");
    }
  }
}

std::vector<uint8_t> readVaultFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno("The vault file could not be opened");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) > kMaxVaultFileSize) {
    ::close(fd);
    throw std::runtime_error("The vault file could not be read.");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the file became shorter since fstat; this fails rather than returning a tail of zero
    // bytes.
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("The vault file could not be read.");
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return bytes;
}

// Writes the temporary file and flushes it to disk, then lets the hook run,
// moves it over the vault file and flushes the folder: after a crash the
// vault file is the old one or the new one, whole.
void replaceVaultFile(const fs::path& path, std::span<const uint8_t> bytes,
                      const std::function<void()>& beforeReplace) {
  ensureFolder(path.parent_path());
  const std::string tmp = path.string() + ".tmp";
  // O_TRUNC clears a temporary file left by an earlier crash, and O_NOFOLLOW makes the open fail
  // if the name is a symbolic link.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throwErrno("The vault file could not be written");
  size_t done = 0;
  // The mode given to open applies only to a new file, so a leftover one gets 0600 here.
  bool ok = ::fchmod(fd, 0600) == 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // Saved because close and unlink may overwrite errno before it is reported.
  const int savedErrno = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = savedErrno;
    throwErrno("The vault file could not be written");
  }
  // If the hook throws, the rename does not happen: the vault file keeps its old contents and the
  // temporary file stays until the next write.
  if (beforeReplace) beforeReplace();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int renameErrno = errno;
    ::unlink(tmp.c_str());
    errno = renameErrno;
    throwErrno("The vault file could not be replaced");
  }
  // Flushing the folder makes the rename itself durable. Failure here is ignored, since the new
  // file is already in place.
  const int dirFd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// Lock files this process holds, by path; held until the process ends.
std::mutex lockTableMutex;
// Entries are not removed and their descriptors not closed, so a lock outlives the store that took
// it.
std::map<std::string, int>& lockTable() {
  static auto* table = new std::map<std::string, int>();
  return *table;
}

}  // namespace

std::string vaultStateName(VaultState state) {
  switch (state) {
    case VaultState::unavailable:
      return "VaultState.unavailable";
    case VaultState::keyLost:
      return "VaultState.keyLost";
    case VaultState::corrupt:
      return "VaultState.corrupt";
    case VaultState::inUse:
      break;
  }
  return "VaultState.inUse";
}

VaultOpenError::VaultOpenError(VaultState state, std::string message)
    : std::runtime_error("VaultOpenError(" + vaultStateName(state) + "): " + message),
      state_(state),
      message_(std::move(message)) {}

// Shared by the store and its running coroutines. Each coroutine holds a shared_ptr to it, so the
// state stays alive for an operation that outlasts the store object.
struct VaultSecretStore::State {
  using Secrets = std::map<std::string, std::string>;
  using Managed = std::set<std::string>;

  std::shared_ptr<FriendsSecretStore> platform;
  fs::path file;
  DiagnosticSink log;
  std::unique_ptr<VaultKey> key;
  Secrets secrets;
  bool writable = true;
  // Keys the vault answers for, with or without a value. A key in here but not in secrets is known
  // to be absent, and the platform store is not asked for it again.
  Managed managed;
  bool opened = false;
  std::optional<VaultOpenError> openError;
  base::QtScheduler scheduler;
  base::SerialChain queue{scheduler};
  std::function<void()> beforeReplace;

  void diagnostic(const std::string& line) const {
    if (log) log(line);
  }

  // False only when another process holds the lock. If the lock cannot be tried at all, for
  // example because the folder cannot be made, a line is logged and the vault stays writable.
  bool acquireProfileLock() {
    const std::string lockPath = file.string() + ".lock";
    std::lock_guard guard(lockTableMutex);
    // flock treats two opens of one file as rivals even within a process, so a second store must
    // reuse the lock instead of taking it again.
    if (lockTable().count(lockPath)) return true;
    auto unavailable = [&](const std::string& why) {
      diagnostic("[quorvanta] vault lock unavailable (" + why + "); continuing");
      return true;
    };
    try {
      ensureFolder(file.parent_path());
    } catch (const std::exception& e) {
      return unavailable(e.what());
    }
    // Not inherited by child processes, which must not keep the profile locked.
    const int fd = ::open(lockPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return unavailable(std::system_category().message(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return false;
      return unavailable(std::system_category().message(error));
    }
    lockTable()[lockPath] = fd;
    return true;
  }

  // Takes the complete next state by value and assigns it after the file is replaced, so a failure
  // at any earlier step leaves memory matching the old file.
  void commit(Secrets nextSecrets, Managed nextManaged) {
    if (!writable) throw VaultOpenError(VaultState::inUse, kInUse);
    if (!key) throw std::logic_error("The vault has no key to write with.");
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    for (const auto& [k, v] : nextSecrets) s[k] = v;
    nlohmann::ordered_json m = nlohmann::ordered_json::array();
    for (const auto& k : nextManaged) m.push_back(k);  // a std::set is already sorted
    nlohmann::ordered_json document = {{"v", 1}, {"s", std::move(s)}, {"m", std::move(m)}};
    const auto bytes = VaultCodec::encrypt(key->bytes(), document);
    replaceVaultFile(file, bytes, beforeReplace);
    secrets = std::move(nextSecrets);
    managed = std::move(nextManaged);
  }

  // Fills local containers first, so memory is unchanged if anything throws. Entries that are not
  // strings are skipped and a missing s or m counts as empty, but an m of another type is an
  // error.
  void load(const std::vector<uint8_t>& bytes) {
    nlohmann::ordered_json document;
    try {
      document = VaultCodec::decrypt(key->bytes(), bytes);
    } catch (const VaultFormatException& e) {
      throw VaultOpenError(VaultState::corrupt, e.message());
    } catch (const VaultDecryptException&) {
      throw VaultOpenError(VaultState::keyLost,
                           "The vault file does not decrypt with the stored key (wrong key or "
                           "damaged file). It was left untouched.");
    }
    Secrets loaded;
    Managed loadedManaged;
    if (auto it = document.find("s"); it != document.end() && it->is_object()) {
      for (auto& [k, v] : it->items()) {
        if (v.is_string()) loaded[k] = v.get<std::string>();
      }
    }
    if (auto it = document.find("m"); it != document.end()) {
      if (!it->is_array()) throw std::runtime_error("The vault's managed keys are not a list.");
      for (const auto& k : *it) {
        if (k.is_string()) loadedManaged.insert(k.get<std::string>());
      }
    }
    secrets = std::move(loaded);
    managed = std::move(loadedManaged);
  }

  // Returns the platform's answer, or no value with failure set. Callers must test failure,
  // because an absent secret also gives no value.
  static QCoro::Task<std::optional<std::string>> readPlatform(std::shared_ptr<State> self,
                                                              std::string key,
                                                              std::exception_ptr& failure) {
    try {
      co_return co_await self->platform->readSecret(std::move(key));
    } catch (...) {
      failure = std::current_exception();
    }
    co_return std::nullopt;
  }

  // The order is lock, key, file, migration. Key and file together choose the path: a file without
  // a key is keyLost, neither makes a new key and an empty file, both load the file, and a key
  // alone makes an empty file under that key. A read-only process creates nothing.
  static QCoro::Task<void> openFile(std::shared_ptr<State> self) {
    self->writable = self->acquireProfileLock();
    if (!self->writable) {
      self->diagnostic("[quorvanta] the vault is held by another process: read-only here");
    }
    std::exception_ptr failure;
    const auto keyText = co_await readPlatform(self, kKeyName, failure);
    if (failure) {
      throw VaultOpenError(VaultState::unavailable,
                           "The secure store could not be read: " + failureText(failure));
    }
    self->key = decodeKey(keyText);
    std::error_code ec;
    const bool exists = fs::exists(self->file, ec);
    if (ec) throw std::system_error(ec, "The vault file could not be checked");

    if (!self->key) {
      if (exists) {
        throw VaultOpenError(VaultState::keyLost, "The vault file exists but its key is missing.");
      }
      self->secrets.clear();
      self->managed.clear();
      // A copy that may not change the vault stores no key either.
      if (!self->writable) co_return;
      auto fresh = std::make_unique<VaultKey>();
      if (RAND_bytes(fresh->bytes().data(), static_cast<int>(fresh->bytes().size())) != 1) {
        throw std::runtime_error("No secure random bytes for the vault key.");
      }
      std::string text = base64UrlUnpadded(fresh->bytes());
      try {
        // The key is stored before the file is written. If the file then fails, the next opening
        // finds a key without a file and starts empty; the other order could leave a file nobody
        // can decrypt.
        co_await self->platform->writeSecret(kKeyName, text);
      } catch (...) {
        failure = std::current_exception();
      }
      OPENSSL_cleanse(text.data(), text.size());
      if (failure) {
        throw VaultOpenError(VaultState::unavailable,
                             "The secure store could not be written: " + failureText(failure));
      }
      self->key = std::move(fresh);
      self->commit({}, {});
    } else if (exists) {
      self->load(readVaultFile(self->file));
    } else {
      self->secrets.clear();
      self->managed.clear();
      if (self->writable) self->commit({}, {});
    }
    if (self->writable) co_await migrateKnownLegacyKeys(self);
  }

  // Looks up each legacy key not yet managed and commits them together, once. A key without a
  // value is marked managed too, so it is not asked for at the next start; one whose read failed
  // stays unmarked and is tried then.
  static QCoro::Task<void> migrateKnownLegacyKeys(std::shared_ptr<State> self) {
    Secrets nextSecrets = self->secrets;
    Managed nextManaged = self->managed;
    bool changed = false;
    for (const char* legacy : kLegacyKeys) {
      const std::string key = legacy;
      if (reservedKey(key) || nextManaged.count(key)) continue;
      std::exception_ptr failure;
      auto value = co_await readPlatform(self, key, failure);
      if (failure) {
        self->diagnostic("[quorvanta] legacy secret \"" + key +
                         "\" could not be read: " + failureText(failure));
        continue;
      }
      nextManaged.insert(key);
      changed = true;
      // A value already in the vault wins over the legacy one.
      if (value && !nextSecrets.count(key)) nextSecrets[key] = std::move(*value);
    }
    if (changed) self->commit(std::move(nextSecrets), std::move(nextManaged));
  }

  // Opens successfully at most once. keyLost and corrupt are remembered and thrown again without
  // touching the file, while unavailable is retried on the next call. Errors of other types pass
  // through unrecorded, so they are retried too.
  static QCoro::Task<void> ensureOpen(std::shared_ptr<State> self) {
    if (self->opened) co_return;
    if (self->openError && self->openError->state() != VaultState::unavailable) {
      throw *self->openError;
    }
    self->openError.reset();
    std::optional<VaultOpenError> failure;
    try {
      co_await openFile(self);
    } catch (const VaultOpenError& e) {
      failure = e;
    }
    if (failure) {
      self->openError = failure;
      self->diagnostic("[quorvanta] vault unavailable: " + std::string(failure->what()));
      throw *failure;
    }
    self->opened = true;
  }

  static QCoro::Task<std::optional<std::string>> read(std::shared_ptr<State> self,
                                                      std::string key) {
    // Held until the coroutine ends, so the next operation sees finished state.
    auto turn = co_await self->queue.turn();
    co_await ensureOpen(self);
    // A copy: co_return of an lvalue would move the kept secret out.
    if (auto it = self->secrets.find(key); it != self->secrets.end()) {
      co_return std::optional<std::string>(it->second);
    }
    if (self->managed.count(key) || reservedKey(key)) co_return std::nullopt;
    std::exception_ptr failure;
    auto value = co_await readPlatform(self, key, failure);
    if (failure) {
      self->diagnostic("[quorvanta] legacy secret \"" + key +
                       "\" could not be read: " + failureText(failure));
      co_return std::nullopt;
    }
    // The first read of an unmanaged key takes it over, even when it has no value. A read-only
    // process hands the value out without recording it and asks again next time.
    if (self->writable) {
      Secrets nextSecrets = self->secrets;
      Managed nextManaged = self->managed;
      nextManaged.insert(key);
      if (value) nextSecrets[key] = *value;
      self->commit(std::move(nextSecrets), std::move(nextManaged));
    }
    co_return value;
  }

  static QCoro::Task<void> write(std::shared_ptr<State> self, std::string key, std::string value) {
    auto turn = co_await self->queue.turn();
    co_await ensureOpen(self);
    if (!self->writable) throw VaultOpenError(VaultState::inUse, kInUse);
    // An unchanged value costs no commit, but only if the key is also managed; otherwise it still
    // has to be listed.
    if (auto it = self->secrets.find(key);
        it != self->secrets.end() && it->second == value && self->managed.count(key)) {
      co_return;
    }
    Secrets nextSecrets = self->secrets;
    Managed nextManaged = self->managed;
    nextSecrets[key] = std::move(value);
    nextManaged.insert(std::move(key));
    self->commit(std::move(nextSecrets), std::move(nextManaged));
  }

  static QCoro::Task<void> remove(std::shared_ptr<State> self, std::string key) {
    auto turn = co_await self->queue.turn();
    co_await ensureOpen(self);
    if (!self->writable) throw VaultOpenError(VaultState::inUse, kInUse);
    // Only a key known to be absent is skipped. One the vault has never seen is still committed as
    // managed, which hides any value the platform store holds for it.
    if (!self->secrets.count(key) && self->managed.count(key)) co_return;
    Secrets nextSecrets = self->secrets;
    Managed nextManaged = self->managed;
    nextSecrets.erase(key);
    nextManaged.insert(std::move(key));
    self->commit(std::move(nextSecrets), std::move(nextManaged));
  }
};

VaultSecretStore::VaultSecretStore(fs::path vaultFile, std::shared_ptr<FriendsSecretStore> platform,
                                   DiagnosticSink diagnostics)
    : state_(std::make_shared<State>()) {
  state_->file = std::move(vaultFile);
  state_->platform = std::move(platform);
  state_->log = std::move(diagnostics);
}

VaultSecretStore::~VaultSecretStore() = default;

QCoro::Task<std::optional<std::string>> VaultSecretStore::readSecret(std::string key) {
  return State::read(state_, std::move(key));
}

QCoro::Task<void> VaultSecretStore::writeSecret(std::string key, std::string value) {
  return State::write(state_, std::move(key), std::move(value));
}

QCoro::Task<void> VaultSecretStore::deleteSecret(std::string key) {
  return State::remove(state_, std::move(key));
}

// The hook runs inside each commit, after the temporary file is flushed and before the rename; an
// empty function turns it off.
void VaultSecretStore::setBeforeReplaceHook(std::function<void()> hook) {
  state_->beforeReplace = std::move(hook);
}

}  // namespace qv::persistence
