#pragma once
// The parts of the update framework that need no network and no Qt: the
// feed record, version order, Ed25519 checks, the skipped version and the
// package unpacker the installer uses.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta_updater {

// Upper bounds of what the framework reads from the network.
inline constexpr std::size_t kMaxFeedBytes = 64 * 1024;
inline constexpr std::size_t kMaxFeedSignatureBytes = 1024;
inline constexpr int kMaxFeedDepth = 4;
inline constexpr std::int64_t kMaxPackageBytes = std::int64_t{4} << 30;

// One release as the signed feed names it.
struct UpdateInfo {
  std::string version;  // dotted decimal numbers
  std::string build;
  std::string url;  // https only
  std::int64_t length = 0;
  std::vector<std::uint8_t> signature;  // Ed25519 over the package's exact bytes
};

// Parses the feed text; an error text when it is not a well-formed feed.
struct FeedParse {
  std::optional<UpdateInfo> info;
  std::string error;
};
FeedParse parseFeed(std::string_view text);

// Negative, zero or positive like strcmp; missing parts count as 0; a
// build's kind after a dash ("1.0.1.29-dev") comes before the same numbers
// without one. Texts that are neither compare as older than anything.
int compareVersions(std::string_view a, std::string_view b);
// Dotted decimals only: what a feed and the skipped version hold.
bool isDottedVersion(std::string_view text);
// Dotted decimals, optionally with the build's kind ("-dev"): what a build
// reports as its own version.
bool isBuildVersion(std::string_view text);
// `configured` when it is four dotted numbers, with or without the build's
// kind ("1.0.1.29-dev"); "0.0.0.0" otherwise.
std::string applicationVersionOf(std::string_view configured);

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);
std::string encodeBase64(const std::vector<std::uint8_t>& bytes);

// Ed25519 public keys are 32 bytes, signatures 64.
bool verifyEd25519(const std::vector<std::uint8_t>& publicKey, const std::uint8_t* data,
                   std::size_t size, const std::vector<std::uint8_t>& signature);
// Verifies a file over its exact bytes, mapped rather than read.
bool verifyFileEd25519(const std::vector<std::uint8_t>& publicKey,
                       const std::filesystem::path& file,
                       const std::vector<std::uint8_t>& signature);

// The version the user chose to skip, kept under the XDG config folder.
class SkippedVersionStore {
 public:
  explicit SkippedVersionStore(std::filesystem::path file) : file_(std::move(file)) {}
  static std::filesystem::path defaultFile();
  std::string read() const;
  bool write(const std::string& version) const;

 private:
  std::filesystem::path file_;
};

// "$XDG_CACHE_HOME/Quorvanta/updates" (or ~/.cache/...).
std::filesystem::path defaultDownloadFolder();

// Unpacks an uncompressed tar (ustar or plain) into `into`, which must not
// exist yet. Only regular files and folders with relative names without
// ".." are accepted; anything else fails the whole unpack. On failure the
// error text is set and `into` is removed again.
bool unpackTar(const std::filesystem::path& archive, const std::filesystem::path& into,
               std::string& error);

// Verifies the package and unpacks the very bytes it verified: the package
// is first copied into a file no other process holds, and that copy is both
// checked and unpacked, so a package changed or replaced after the check is
// never what gets installed. `afterCheck` runs between the two (tests).
bool unpackVerifiedTar(const std::vector<std::uint8_t>& publicKey,
                       const std::filesystem::path& archive,
                       const std::vector<std::uint8_t>& signature,
                       const std::filesystem::path& into, std::string& error,
                       const std::function<void()>& afterCheck = {});

}  // namespace quorvanta_updater
