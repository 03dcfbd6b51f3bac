/*
 * Holds the updater's rules for deciding on an update and unpacking it. A feed text becomes an
 * UpdateInfo only after its size, nesting, version, address, length and signature format pass, and
 * versions are then compared number by number. A package is checked with Ed25519 over its whole
 * content. The tar reader accepts plain files and folders with names that stay inside the target
 * folder, and it removes everything it wrote when an entry fails. Problems come back as false, an
 * empty value or an error text.
 */
#include "updater_plugin/update_core.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

namespace quorvanta_updater {
namespace fs = std::filesystem;

namespace {

// A plain value counts as one level of its own. Called with 1 for the root, {"a":[1]} gives 3: the
// object, the array and the number.
int jsonDepth(const nlohmann::json& value, int depth) {
  int deepest = depth;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, jsonDepth(item, depth + 1));
  }
  return deepest;
}

// A member that is missing and one that is not text both give no value, so a number is never taken
// for a string.
std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A build's kind after the numbers ("1.0.1.29-dev"): a dash and letters or
// digits.
struct SplitVersion {
  std::string_view numbers;
  std::string_view suffix;
};
SplitVersion splitSuffix(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return {text, {}};
  return {text.substr(0, dash), text.substr(dash)};
}
// No suffix is valid, a lone dash is not. A second dash fails too, so "-dev-2" is refused.
bool validSuffix(std::string_view suffix) {
  if (suffix.empty()) return true;
  if (suffix.size() < 2) return false;
  for (char c : suffix.substr(1)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// An empty result means the text is not a version. Each part must be digits to its end; a sign, a
// space or a number beyond 64 bits makes the whole text invalid.
std::vector<std::uint64_t> versionParts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  // Uses <= so that the empty part after a final dot is seen: "1.2." comes round with start 4 and
  // size 4 and is refused, as is an empty text.
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    std::uint64_t value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + dot;
    auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last) return {};
    parts.push_back(value);
    start = dot + 1;
  }
  return parts;
}

std::string homeSubfolder(const char* xdgVariable, const char* fallback) {
  // Only an absolute path is taken from the variable; an empty or relative one falls back to the
  // folder under HOME.
  if (const char* xdg = std::getenv(xdgVariable); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + fallback;
}

}  // namespace

// Returns either a filled info or a message, never both. The size is checked before parsing, so an
// oversized text never reaches the JSON parser.
FeedParse parseFeed(std::string_view text) {
  if (text.size() > kMaxFeedBytes) return {std::nullopt, "The update feed is too large."};
  // The last argument turns exceptions off; a syntax error gives a discarded value, which the next
  // line catches.
  nlohmann::json feed = nlohmann::json::parse(text, nullptr, false);
  if (feed.is_discarded() || !feed.is_object())
    return {std::nullopt, "The update feed is not valid."};
  if (jsonDepth(feed, 1) > kMaxFeedDepth) return {std::nullopt, "The update feed is not valid."};
  UpdateInfo info;
  auto version = textMember(feed, "version");
  auto url = textMember(feed, "url");
  auto signature = textMember(feed, "signature");
  auto length = feed.find("length");
  // A length such as 10.0 is refused, since JSON reads it as a floating point number. The build is
  // not in this list because it may be missing.
  if (!version || !isDottedVersion(*version) || !url || !signature || length == feed.end() ||
      !length->is_number_integer()) {
    return {std::nullopt, "The update feed is not valid."};
  }
  info.version = *version;
  info.build = textMember(feed, "build").value_or("");
  info.url = *url;
  if (info.url.rfind("https://", 0) != 0)
    return {std::nullopt, "The update package is not on HTTPS."};
  info.length = length->get<std::int64_t>();
  // A number above the signed 64-bit range turns negative in the conversion, so the lower bound
  // catches it as well.
  if (info.length <= 0 || info.length > kMaxPackageBytes) {
    return {std::nullopt, "The update feed is not valid."};
  }
  auto sig = decodeBase64(*signature);
  // An Ed25519 signature is 64 bytes long; any other size could never verify.
  if (!sig || sig->size() != 64) return {std::nullopt, "The update feed is not valid."};
  info.signature = std::move(*sig);
  return {std::move(info), {}};
}

// Accepts numbers only. A version with a suffix such as "-dev" is therefore refused in a feed and
// in the skipped version file.
bool isDottedVersion(std::string_view text) {
  return !versionParts(text).empty();
}

bool isBuildVersion(std::string_view text) {
  const SplitVersion split = splitSuffix(text);
  return validSuffix(split.suffix) && !versionParts(split.numbers).empty();
}

std::string applicationVersionOf(std::string_view configured) {
  const std::string_view numbers = splitSuffix(configured).numbers;
  const auto dots = std::count(numbers.begin(), numbers.end(), '.');
  return dots == 3 && isBuildVersion(configured) ? std::string(configured) : "0.0.0.0";
}

// Returns -1, 0 or 1. An invalid version sorts before a valid one, and two invalid ones are equal.
int compareVersions(std::string_view a, std::string_view b) {
  const SplitVersion sa = splitSuffix(a), sb = splitSuffix(b);
  auto pa = validSuffix(sa.suffix) ? versionParts(sa.numbers) : std::vector<std::uint64_t>{};
  auto pb = validSuffix(sb.suffix) ? versionParts(sb.numbers) : std::vector<std::uint64_t>{};
  if (pa.empty() || pb.empty()) return pa.empty() == pb.empty() ? 0 : (pa.empty() ? -1 : 1);
  // Missing parts count as 0, so "1.2" equals "1.2.0". Parts compare as numbers, which puts 1.0.10
  // after 1.0.9.
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    std::uint64_t x = i < pa.size() ? pa[i] : 0;
    std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // A build of a release's numbers with a kind ("-dev") comes before it.
  if (sa.suffix.empty() != sb.suffix.empty()) return sa.suffix.empty() ? 1 : -1;
  return 0;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  // Base64 comes in groups of four characters. The upper bound also keeps the size well inside the
  // int that OpenSSL takes.
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 64-byte signature has 88 characters
  // ending in "==", which gives 66 bytes, less 2 for the padding.
  std::size_t pad = 0;
  if (text.ends_with("=="))
    pad = 2;
  else if (text.ends_with('='))
    pad = 1;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string encodeBase64(const std::vector<std::uint8_t>& bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes. For 64 bytes this is 4 * 22 + 1 =
  // 89, cut back to 88 below.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Each kind of failure gives the same false, so a malformed key cannot be told from a signature
// that does not match.
bool verifyEd25519(const std::vector<std::uint8_t>& publicKey, const std::uint8_t* data,
                   std::size_t size, const std::vector<std::uint8_t>& signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest stays null because Ed25519 does its own hashing. OpenSSL offers it only as a
  // one-shot call, so the whole message has to lie in memory at once.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Stands in as a valid pointer for an empty message, where the caller may pass null.
  static const std::uint8_t kEmpty = 0;
  // Compared with 1 because errors can be negative, and those would otherwise count as true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), size ? data : &kEmpty,
                          size) == 1;
}

bool verifyFileEd25519(const std::vector<std::uint8_t>& publicKey, const fs::path& file,
                       const std::vector<std::uint8_t>& signature) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file is checked without a mapping.
    if (size == 0) {
      ok = verifyEd25519(publicKey, nullptr, 0, signature);
    } else if (void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
               map != MAP_FAILED) {
      ok = verifyEd25519(publicKey, static_cast<const std::uint8_t*>(map), size, signature);
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return ok;
}

fs::path SkippedVersionStore::defaultFile() {
  return fs::path(homeSubfolder("XDG_CONFIG_HOME", "/.config")) / "Quorvanta" / "Updater" /
         "skipped-version";
}

std::string SkippedVersionStore::read() const {
  std::ifstream in(file_);
  std::string version;
  if (in) std::getline(in, version);
  // A missing file or one with other content reads as an empty string, which means that no version
  // is skipped.
  return isDottedVersion(version) ? version : std::string();
}

bool SkippedVersionStore::write(const std::string& version) const {
  std::error_code ec;
  // The error is not looked at here: without the folder the temporary file cannot be opened, and
  // the flush below reports it.
  fs::create_directories(file_.parent_path(), ec);
  fs::path temp = file_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << version << '\n';
    if (!out.flush()) return false;
  }
  // The temporary file lies in the same folder, so the rename replaces the old file in one step
  // and a reader sees either the old or the new version whole.
  fs::rename(temp, file_, ec);
  return !ec;
}

fs::path defaultDownloadFolder() {
  return fs::path(homeSubfolder("XDG_CACHE_HOME", "/.cache")) / "Quorvanta" / "updates";
}

namespace {

// Reads a number field of a tar header: leading spaces, octal digits, then nothing but spaces or
// NULs. "0000644" gives 420. A field without digits has no value rather than 0. The longest field
// read here has 12 digits, or 36 bits, so the sum cannot overflow.
std::optional<std::uint64_t> tarOctal(const char* field, std::size_t size) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  bool any = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return any ? std::optional(value) : std::nullopt;
}

std::string tarField(const char* field, std::size_t size) {
  // A name that fills its field has no NUL at the end, so the length must be bounded by the field.
  return std::string(field, strnlen(field, size));
}

// A name is safe when it stays inside the folder it is unpacked into.
bool safeEntryName(const std::string& name, fs::path& out) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  fs::path path(name);
  fs::path clean;
  for (const auto& part : path) {
    std::string text = part.string();
    // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
    if (text == "..") return false;
    // Drops "." and the empty part after a final slash, so "./data/" becomes "data".
    if (text.empty() || text == ".") continue;
    clean /= part;
  }
  // A name such as "./" leaves nothing over and is refused, so a package must not carry an entry
  // for its own root.
  if (clean.empty()) return false;
  out = clean;
  return true;
}

// Deletes the whole unpack folder, so it may only be used on a folder this unpack created. It
// returns false so that a caller can report and leave in one statement.
bool failUnpack(const fs::path& into, std::string& error, std::string text) {
  std::error_code ec;
  fs::remove_all(into, ec);
  error = std::move(text);
  return false;
}

// Reads bytes held in memory (a mapped package) as a stream.
struct MemoryBuffer : std::streambuf {
  MemoryBuffer(const std::uint8_t* data, std::size_t size) {
    // A stream buffer wants pointers to writable characters. The package is mapped read-only, so
    // nothing may write through this one; the streams here only read.
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
};

// A file only this process holds: unnamed where the file system allows it,
// else named for no longer than it takes to open it.
int privateFile(const fs::path& folder) {
#ifdef O_TMPFILE
  // With O_TMPFILE, O_EXCL means that the file can never be given a name later. Where this open
  // fails, the named way below is tried.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // mkostemp replaces the X characters in this string, and unlink then needs the resulting name.
  std::string name = (folder / ".package-XXXXXX").string();
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

// Succeeds only if exactly `size` bytes came through, so a source that grew or shrank after it was
// measured is refused.
bool copyAll(int from, int to, std::uint64_t size) {
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    // A write may take fewer bytes than asked for, so the rest of the buffer is offered again.
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(to, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      written += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  return copied == size;
}

// Declared here because both unpack functions below end in it. They first make sure that `into`
// does not exist.
bool unpackTarStream(std::istream& in, const fs::path& into, std::string& error);

}  // namespace

// Checks no signature; that is what unpackVerifiedTar() adds.
bool unpackTar(const fs::path& archive, const fs::path& into, std::string& error) {
  std::error_code ec;
  // An existing folder is refused before anything is written, because a later failure deletes
  // `into` with all its content.
  if (fs::exists(into, ec)) {
    error = "The unpack folder already exists.";
    return false;
  }
  std::ifstream in(archive, std::ios::binary);
  if (!in) {
    error = "The update package cannot be opened.";
    return false;
  }
  return unpackTarStream(in, into, error);
}

// Copies the package into a private file, verifies the copy and unpacks those same bytes. A change
// to the archive on disk after the copy therefore has no effect on what is unpacked. afterCheck
// runs between the two steps, and only when the signature matched.
bool unpackVerifiedTar(const std::vector<std::uint8_t>& publicKey, const fs::path& archive,
                       const std::vector<std::uint8_t>& signature, const fs::path& into,
                       std::string& error, const std::function<void()>& afterCheck) {
  std::error_code ec;
  if (fs::exists(into, ec)) {
    error = "The unpack folder already exists.";
    return false;
  }
  // O_NOFOLLOW makes the open fail if the archive path itself is a symbolic link.
  const int source = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat info {};
  if (source < 0 || ::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (source >= 0) ::close(source);
    error = "The update package cannot be opened.";
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The copy is placed beside the unpack folder, so the parent must already exist and have room
  // for the package a second time.
  const int copy = privateFile(into.parent_path());
  const bool copied = copy >= 0 && copyAll(source, copy, size);
  ::close(source);
  if (!copied) {
    if (copy >= 0) ::close(copy);
    error = "The update package cannot be copied.";
    return false;
  }
  // An empty package has no mapping and keeps a null pointer, which is not MAP_FAILED and so
  // passes the test below.
  void* map = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, copy, 0);
  ::close(copy);  // the mapping keeps the copy
  if (map == MAP_FAILED) {
    error = "The update package cannot be read.";
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(map);
  bool ok = verifyEd25519(publicKey, bytes, size, signature);
  if (!ok) {
    error = "the update package's signature does not match";
  } else {
    if (afterCheck) afterCheck();
    MemoryBuffer buffer(bytes, size);
    std::istream in(&buffer);
    ok = unpackTarStream(in, into, error);
  }
  // The stream that reads from the mapping has gone out of scope by now, so nothing still points
  // into it.
  if (map != nullptr) ::munmap(map, size);
  return ok;
}

namespace {

bool unpackTarStream(std::istream& in, const fs::path& into, std::string& error) {
  std::error_code ec;
  // create_directories also returns false for a folder that already exists, and failUnpack would
  // then delete it. This is why both callers rule that case out first.
  if (!fs::create_directories(into, ec))
    return failUnpack(into, error, "Cannot create " + into.string());
  std::array<char, 512> block{};
  bool ended = false;
  while (in.read(block.data(), block.size())) {
    // The first block of zeros ends the archive; whatever follows it is not read.
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; })) {
      ended = true;
      break;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      // The checksum is taken as if its own field, bytes 148 to 155, held spaces, since its value
      // is not known when the sum is made.
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    }
    auto stored = tarOctal(block.data() + 148, 8);
    auto size = tarOctal(block.data() + 124, 12);
    auto mode = tarOctal(block.data() + 100, 8);
    if (!stored || *stored != sum || !size || !mode) {
      return failUnpack(into, error, "The update package is damaged.");
    }
    std::string name = tarField(block.data(), 100);
    // The prefix field exists only in the ustar format. There, prefix "data" and name "VERSION"
    // make "data/VERSION".
    if (std::memcmp(block.data() + 257, "ustar", 5) == 0) {
      std::string prefix = tarField(block.data() + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    fs::path relative;
    if (!safeEntryName(name, relative)) {
      return failUnpack(into, error, "The update package holds an unsafe entry: " + name);
    }
    char type = block[156];
    fs::path target = into / relative;
    if (type == '5') {
      // A folder may be listed more than once or exist already as the parent of a file; only files
      // must be unique.
      fs::create_directories(target, ec);
      if (ec) return failUnpack(into, error, "Cannot create " + target.string());
      continue;
    }
    // Only '0' and NUL mark a plain file. Links, devices and extended headers all end the
    // unpacking here.
    if (type != '0' && type != '\0') {
      return failUnpack(into, error, "The update package holds an unsafe entry: " + name);
    }
    // A package need not list a folder before the files in it. If this fails, opening the file
    // below fails as well.
    fs::create_directories(target.parent_path(), ec);
    // The folders above were made by this unpack, never followed links.
    if (fs::is_symlink(target.parent_path(), ec) || fs::exists(fs::symlink_status(target))) {
      return failUnpack(into, error, "The update package holds an entry twice: " + name);
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return failUnpack(into, error, "Cannot write " + target.string());
    std::uint64_t left = *size;
    std::array<char, 64 * 1024> buffer{};
    // A file of 200'000 bytes takes four rounds: three of 65'536 bytes and a last one of 3'392.
    while (left > 0) {
      auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
      if (!in.read(buffer.data(), chunk)) {
        return failUnpack(into, error, "The update package is truncated.");
      }
      out.write(buffer.data(), chunk);
      left -= static_cast<std::uint64_t>(chunk);
    }
    // A failed write leaves the stream in its error state, so this one test covers all the chunks
    // above.
    if (!out.flush()) return failUnpack(into, error, "Cannot write " + target.string());
    out.close();
    // Of the stored mode, only whether any execute bit is set survives: 0750 becomes 0755 and 0600
    // becomes 0644.
    fs::permissions(target, (*mode & 0111) ? fs::perms(0755) : fs::perms(0644), ec);
    // Content is filled up to full blocks of 512. For 1000 bytes this skips 24; the outer
    // remainder turns 512 into 0 when the size already fits.
    std::uint64_t pad = (512 - *size % 512) % 512;
    in.ignore(static_cast<std::streamsize>(pad));
  }
  // Running out of input without the closing zero block counts as a cut package, even if the last
  // file was complete.
  if (!ended) return failUnpack(into, error, "The update package is truncated.");
  return true;
}

}  // namespace

}  // namespace quorvanta_updater
