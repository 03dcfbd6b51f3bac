/*
 * Encrypts and opens blobs with AES-256-GCM under a master key kept in a private file. Protecting
 * loads the key, creating it when the file is missing, then writes header, fresh nonce, ciphertext
 * and tag into one buffer. Unprotecting checks the layout, loads the key without ever creating
 * one, and hands out the plaintext only after the tag matches. Both directions feed the header and
 * the entropy to the cipher in the same order, since the tag depends on it. Key and decrypted
 * bytes live in a holder that cleanses them when dropped.
 */
#include "persistence_plugin/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "persistence_plugin/private_files.h"

namespace quorvanta_persistence {

namespace fs = std::filesystem;

// The old bytes are wiped before the move, because the vector's own move assignment would free
// them uncleansed. Without the self check, assigning an object to itself would erase its contents.
WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

WipedBytes::~WipedBytes() {
  wipe();
}

// OPENSSL_cleanse is used because a plain memset just before the memory is freed may be optimized
// away. A moved-from holder is empty and skips it.
void WipedBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

namespace {

// Blob: "QVDP" 1, u16 description size, the description (UTF-16LE), a
// 12-byte nonce, the ciphertext and the 16-byte tag. Everything before the
// nonce and then the entropy are the authenticated data.
constexpr uint8_t kBlobMagic[5] = {'Q', 'V', 'D', 'P', 1};
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// 1024 UTF-16 units are 2048 bytes, which fits the u16 size field of the header.
constexpr size_t kMaxDescriptionUnits = 1024;

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// A null output pointer tells the GCM cipher that the input is authenticated only. Must run after
// the key and nonce are set and before any data. Absent and empty entropy give the same result.
bool addAad(EVP_CIPHER_CTX* ctx, bool encrypting, std::span<const uint8_t> header,
            std::optional<std::span<const uint8_t>> entropy) {
  int len = 0;
  auto update = encrypting ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  if (update(ctx, nullptr, &len, header.data(), static_cast<int>(header.size())) != 1) {
    return false;
  }
  if (entropy && !entropy->empty() &&
      update(ctx, nullptr, &len, entropy->data(), static_cast<int>(entropy->size())) != 1) {
    return false;
  }
  return true;
}

// Sets missing only when the open fails with ENOENT, the one case in which loadKey may create a
// key. O_NOFOLLOW refuses a symbolic link as the last path component.
bool readKeyFile(const fs::path& path, WipedBytes& key, bool& missing) {
  missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    missing = errno == ENOENT;
    return false;
  }
  struct stat st {};
  // Accepts only a regular file of exactly 32 bytes owned by the effective user, checked on the
  // open descriptor so that it is the same file that is read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_size == static_cast<off_t>(kKeySize);
  if (ok && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  std::vector<uint8_t> bytes(kKeySize);
  if (ok) ok = ::read(fd, bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  ::close(fd);
  // The buffer goes into the holder even after a failed read, so whatever was read is wiped as
  // well.
  key = WipedBytes(std::move(bytes));
  return ok;
}

// Publishes a new key with link(), which never replaces an existing file:
// when another process won the race, its key is the one used.
bool createKeyFile(const fs::path& path) {
  WipedBytes key{std::vector<uint8_t>(kKeySize)};
  if (RAND_bytes(key.bytes().data(), static_cast<int>(kKeySize)) != 1) return false;
  // The temporary file lies beside the target because link() cannot cross file systems.
  std::string tmpl = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The key is complete and synced before link() gives it its real name, so no reader finds a
  // partial key there.
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, key.bytes().data(), kKeySize) == static_cast<ssize_t>(kKeySize) &&
            ::fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is closed even when an earlier step
  // failed.
  ok = ::close(fd) == 0 && ok;
  // EEXIST counts as success: another process has published its key, and loadKey reads that one.
  if (ok && ::link(tmpl.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmpl.c_str());
  if (ok) {
    // Syncing the folder makes the new name itself durable; a failure here does not undo the
    // creation.
    const int dirFd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
  }
  return ok;
}

}  // namespace

MasterKeyDataProtection::MasterKeyDataProtection(std::optional<fs::path> keyFile)
    : keyFile_(std::move(keyFile)) {}

std::optional<fs::path> MasterKeyDataProtection::keyFile() const {
  if (keyFile_) return keyFile_;
  auto base = xdgDataHome();
  if (!base) return std::nullopt;
  return *base / "Quorvanta" / "Live" / "data-protection.key";
}

std::optional<WipedBytes> MasterKeyDataProtection::loadKey(bool create) const {
  auto path = keyFile();
  if (!path) return std::nullopt;
  WipedBytes key;
  bool missing = false;
  if (readKeyFile(*path, key, missing)) return key;
  // A key file that exists but is unusable is never replaced: every blob
  // made under it would be lost.
  if (!missing || !create) return std::nullopt;
  if (!ensurePrivateDirs(path->parent_path(), {}) || !createKeyFile(*path)) return std::nullopt;
  // The key is read back from the file and not taken from createKeyFile, so processes that raced
  // to create it end up with the same one.
  if (readKeyFile(*path, key, missing)) return key;
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> MasterKeyDataProtection::protect(
    std::span<const uint8_t> plaintext, std::u16string_view description,
    std::optional<std::span<const uint8_t>> entropy) {
  // The plaintext limit of 2^30 bytes keeps its size within the int that the EVP calls take.
  if (description.size() > kMaxDescriptionUnits || plaintext.size() > (1u << 30)) {
    return std::nullopt;
  }
  auto key = loadKey(true);
  if (!key) return std::nullopt;

  std::vector<uint8_t> blob(std::begin(kBlobMagic), std::end(kBlobMagic));
  // The length is in bytes, low byte first: a description of 3 units stores 6, 0 and makes the
  // header 5 + 2 + 6 = 13 bytes.
  const auto descriptionBytes = static_cast<uint16_t>(description.size() * 2);
  blob.push_back(static_cast<uint8_t>(descriptionBytes & 0xFF));
  blob.push_back(static_cast<uint8_t>(descriptionBytes >> 8));
  for (char16_t c : description) {
    blob.push_back(static_cast<uint8_t>(c & 0xFF));
    blob.push_back(static_cast<uint8_t>(c >> 8));
  }
  const size_t headerSize = blob.size();
  // The final size is set before any pointer is taken, as a later resize could move the buffer.
  // With that 13-byte header and 5 bytes of plaintext it is 13 + 12 + 5 + 16 = 46.
  blob.resize(headerSize + kNonceSize + plaintext.size() + kTagSize);
  uint8_t* nonce = blob.data() + headerSize;
  uint8_t* cipher = nonce + kNonceSize;
  // Each blob needs its own nonce: repeating one under the same key breaks GCM.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return std::nullopt;

  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order is fixed: key and nonce, authenticated data, plaintext, final, and only then the
  // tag, which goes right after the ciphertext. GCM adds no padding, so the ciphertext is as long
  // as the plaintext.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->bytes().data(), nonce) != 1 ||
      !addAad(ctx.get(), true, {blob.data(), headerSize}, entropy) ||
      (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), cipher, &len, plaintext.data(),
                                               static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plaintext.size()) !=
          1) {
    return std::nullopt;
  }
  return blob;
}

std::optional<WipedBytes> MasterKeyDataProtection::unprotect(
    std::span<const uint8_t> blob, std::optional<std::span<const uint8_t>> entropy) {
  constexpr size_t kFixed = sizeof kBlobMagic + 2;
  // The smallest blob has no description and no plaintext: 7 + 12 + 16 = 35 bytes. This check also
  // covers the reads of bytes 5 and 6 below.
  if (blob.size() < kFixed + kNonceSize + kTagSize ||
      std::memcmp(blob.data(), kBlobMagic, sizeof kBlobMagic) != 0) {
    return std::nullopt;
  }
  const size_t descriptionBytes = blob[5] | (blob[6] << 8);
  const size_t headerSize = kFixed + descriptionBytes;
  // Checked again with the stated description size; otherwise the subtraction for cipherSize could
  // wrap below zero.
  if (blob.size() < headerSize + kNonceSize + kTagSize) return std::nullopt;
  // A missing key is not created here, since a new one could not open an existing blob.
  auto key = loadKey(false);
  if (!key) return std::nullopt;

  const uint8_t* nonce = blob.data() + headerSize;
  const uint8_t* cipher = nonce + kNonceSize;
  const size_t cipherSize = blob.size() - headerSize - kNonceSize - kTagSize;
  // Copied because the control call takes a non-const pointer and the blob is read-only.
  std::vector<uint8_t> tag(cipher + cipherSize, cipher + cipherSize + kTagSize);
  WipedBytes plain{std::vector<uint8_t>(cipherSize)};

  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Decryption fills plain before the tag is compared in the final call. On a mismatch the
  // function returns nullopt and plain is wiped on the way out.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->bytes().data(), nonce) != 1 ||
      !addAad(ctx.get(), false, blob.first(headerSize), entropy) ||
      (cipherSize > 0 && EVP_DecryptUpdate(ctx.get(), plain.bytes().data(), &len, cipher,
                                           static_cast<int>(cipherSize)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.bytes().data() + len, &len) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace quorvanta_persistence
