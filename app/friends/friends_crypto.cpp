/*
 * Gives JSON values one fixed byte form, signs and verifies bytes with Ed25519 through OpenSSL,
 * and converts bytes to and from base64url and hex. The canonical form is built by write, which
 * walks the value recursively and passes texts and keys to writeString. Key creation and signing
 * exist as plain functions that the coroutine versions wrap, whereas verify hands its arguments to
 * the shared SignatureVerifier. Malformed input is reported by exceptions, except in verifyNow,
 * which answers false. The output bytes are what gets signed, so a change in escaping, key order
 * or number format invalidates existing signatures.
 */
#include "friends/friends_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/utf8.h"
#include "conversations/text_codec.h"
#include "friends/signature_verifier.h"

namespace qv::friends {

namespace {

// Lets unique_ptr own the OpenSSL objects, so a throw halfway through a function still frees them.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// ---- text of the canonical form ----

// Code points of UTF-8 text; surrogates written in three bytes (as UTF-16
// text that went through UTF-8 carries them) come out as code units.
std::u32string codePoints(std::string_view s) {
  auto points = base::decodeUtf8KeepingSurrogates(s);
  if (!points) throw CanonicalError("text is not UTF-8");
  return std::move(*points);
}

bool isHigh(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Builds the sort keys for object members. A code point above 0xFFFF becomes two units: 0x1F600
// less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00. Surrogates that codePoints let through
// are copied as they are.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (char32_t cp : codePoints(s)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

using base::appendUtf8;

void appendUnit(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void writeString(std::string& out, std::string_view s) {
  const auto cps = codePoints(s);
  out += '"';
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    // The continue statements go on with the next character of the loop; only characters without a
    // short escape reach the code below the switch.
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      appendUnit(out, c);
    } else if (isHigh(c) && i + 1 < cps.size() && isLow(cps[i + 1])) {
      // Joins a pair that was written as two three-byte surrogates: 0xD83D and 0xDE00 give 0x10000
      // + 0xF400 + 0x200 = 0x1F600. The same character therefore comes out alike whichever way the
      // input encoded it.
      appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (cps[i + 1] - 0xDC00));
      ++i;
    } else if (isHigh(c) || isLow(c)) {
      // A lone surrogate has no valid UTF-8 form, so it is kept as an escape.
      appendUnit(out, c);  // a surrogate without its partner
    } else {
      appendUtf8(out, c);
    }
  }
  out += '"';
}

void write(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    // Kept apart from the signed case because values above the int64 maximum fit only here.
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float: {
      const double d = v.get<double>();
      // The library would print NaN and infinity as null, which would make two different documents
      // share one signed form.
      if (!std::isfinite(d)) throw CanonicalError("a number without a JSON form");
      // The library's own float text is used, so 1.0 is written as "1.0" and differs from the
      // integer 1.
      out += v.dump();
      return;
    }
    case T::string:
      writeString(out, v.get_ref<const std::string&>());
      return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write(out, e);
      }
      out += ']';
      return;
    }
    case T::object: {
      // UTF-16 order is not UTF-8 byte order: U+1F600 starts with unit 0xD83D and sorts before
      // U+FF61, although its UTF-8 bytes sort after. The pointers refer to keys inside v, which
      // stays unchanged while they are used.
      std::vector<std::pair<std::u16string, const std::string*>> keys;
      keys.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) keys.emplace_back(utf16(it.key()), &it.key());
      std::sort(keys.begin(), keys.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      bool first = true;
      for (const auto& [units, key] : keys) {
        if (!first) out += ',';
        first = false;
        writeString(out, *key);
        out += ':';
        write(out, v.at(*key));
      }
      out += '}';
      return;
    }
    // These two leave the switch and reach the throw below.
    case T::binary:
    case T::discarded:
      break;
  }
  throw CanonicalError("a value without a JSON form");
}

// Returns 0 to 15 for a digit in either case, so 'c' gives 12, and -1 for other characters.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

SigningKeyPair::~SigningKeyPair() {
  // OPENSSL_cleanse is used because a plain memset on a dying object may be optimized away. Each
  // copy of a pair holds its own seed and wipes it here.
  OPENSSL_cleanse(seed.data(), seed.size());
}

// ---- keys and signatures ----

SigningKeyPair FriendsCrypto::keyPairFromSeed(std::span<const std::uint8_t> seed) {
  if (seed.size() != 32) throw std::invalid_argument("an Ed25519 seed has 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) throw std::runtime_error("Ed25519 key generation failed");
  SigningKeyPair pair;
  std::copy(seed.begin(), seed.end(), pair.seed.begin());
  std::size_t length = pair.publicKey.size();
  // length goes in as the buffer size and comes back as the number of bytes written, hence the
  // check after the call.
  if (EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &length) != 1 || length != 32) {
    throw std::runtime_error("Ed25519 public key not available");
  }
  return pair;
}

Bytes FriendsCrypto::signNow(const SigningKeyPair& keyPair, std::span<const std::uint8_t> message) {
  // The key is rebuilt from the seed for each signature; the pair's publicKey is not consulted.
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, keyPair.seed.data(),
                                        keyPair.seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  Bytes signature(64);
  std::size_t length = signature.size();
  // The order matters: key and ctx are tested before they are used. No digest is named because
  // Ed25519 does its own hashing, which is also why the message is signed in one call.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != 64) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return signature;
}

bool FriendsCrypto::verifyNow(std::span<const std::uint8_t> publicKey,
                              std::span<const std::uint8_t> message,
                              std::span<const std::uint8_t> signature) noexcept {
  // The key length must be checked first, as the comparison and the copy below assume 32 bytes.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  // Chat histories repeat a few senders' keys: the last key of this thread
  // is kept, so its point is not decoded again for every message.
  thread_local std::array<std::uint8_t, 32> lastKey{};
  thread_local Pkey lastPkey;
  thread_local MdCtx ctx(EVP_MD_CTX_new());
  // lastKey counts only while lastPkey is set. After a key that fails to decode, lastPkey is
  // empty, so the next call decodes again whatever lastKey holds.
  if (!lastPkey || !std::equal(publicKey.begin(), publicKey.end(), lastKey.begin())) {
    lastPkey.reset(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!lastPkey) return false;
    std::copy(publicKey.begin(), publicKey.end(), lastKey.begin());
  }
  // The context is reused as well and must be reset, or state from the previous verification would
  // remain in it.
  if (!ctx || EVP_MD_CTX_reset(ctx.get()) != 1 ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, lastPkey.get()) != 1) {
    return false;
  }
  // A mismatch gives 0 and an error may give a negative value, so only exactly 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

QCoro::Task<SigningKeyPair> FriendsCrypto::newSigningKeyPair() {
  std::array<std::uint8_t, 32> seed{};
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    throw std::runtime_error("secure random source failed");
  }
  SigningKeyPair pair = keyPairFromSeed(seed);
  // The pair has its own copy by now, so the local one is wiped.
  OPENSSL_cleanse(seed.data(), seed.size());
  co_return pair;
}

// Takes the seed by value and wipes that copy; the caller's own bytes are the caller's to wipe. A
// wrong length shows up as an exception when the task is awaited.
QCoro::Task<SigningKeyPair> FriendsCrypto::signingKeyPairFromSeed(Bytes seed) {
  SigningKeyPair pair = keyPairFromSeed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  co_return pair;
}

QCoro::Task<Bytes> FriendsCrypto::sign(SigningKeyPair keyPair, Bytes message) {
  co_return signNow(keyPair, message);
}

QCoro::Task<bool> FriendsCrypto::verify(Bytes publicKey, Bytes message, Bytes signature) {
  return SignatureVerifier::shared().verifyEd25519(std::move(publicKey), std::move(message),
                                                   std::move(signature));
}

// ---- canonical JSON ----

std::string FriendsCrypto::canonicalText(const nlohmann::json& value) {
  // The text is built locally, so a throw from write leaves the caller with no partial result.
  std::string out;
  write(out, value);
  return out;
}

Bytes FriendsCrypto::canonical(const nlohmann::json& value) {
  const std::string text = canonicalText(value);
  return Bytes(text.begin(), text.end());
}

// ---- base64url and hex ----

// The URL-safe alphabet is the standard one with "-" and "_" for "+" and "/".
std::string FriendsCrypto::b64u(std::span<const std::uint8_t> bytes) {
  // Example: the bytes FB FF encode as "+/8=" and leave here as "-_8".
  std::string out = conv::base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Accepts text with or without padding. Up to two "=" are taken off, the rest is checked and
// translated to the standard alphabet, and the padding is then put back for the decoder.
Bytes FriendsCrypto::unb64u(std::string_view text) {
  std::string standard(text);
  std::size_t padding = 0;
  while (!standard.empty() && standard.back() == '=' && padding < 2) {
    standard.pop_back();
    ++padding;
  }
  // One character left over holds just 6 bits, too few for a byte. Padding, if given, must
  // complete a group of four: "-_8=" passes, "-_8==" does not.
  if (standard.size() % 4 == 1 || (padding && (standard.size() + padding) % 4 != 0)) {
    throw FormatError("Invalid base64url length");
  }
  for (char& c : standard) {
    // Must come before the two replacements, which produce "+" and "/" themselves. It also catches
    // a "=" in the middle or a third one at the end.
    if (c == '+' || c == '/' || c == '=') throw FormatError("Invalid base64url character");
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // The outer remainder turns 4 into 0, so a text of full groups gets no padding; three left over
  // get one "=", two get two.
  standard.append((4 - standard.size() % 4) % 4, '=');
  auto bytes = conv::base64Decode(standard);
  if (!bytes) throw FormatError("Invalid base64url character");
  return std::move(*bytes);
}

std::string FriendsCrypto::hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

// Accepts both letter cases, though hex writes lower case. The pair "c8" gives 12 << 4 | 8 = 200,
// and empty text gives no bytes.
Bytes FriendsCrypto::unhex(std::string_view text) {
  if (text.size() % 2 != 0) throw FormatError("Odd hex length");
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) throw FormatError("Invalid hex pair");
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace qv::friends
