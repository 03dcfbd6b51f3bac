// The archive's metadata readers over arbitrary text: they never read past
// the input, a number is only ever made of digits that stand in the text,
// and a text written by the archive's own escaping reads back as written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/archive_store.h"
#include "archive/room_archive_files.h"

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fuzz_archive_metadata: %s\n", what);
  std::abort();
}

constexpr const char* kKeys[] = {"recordingId", "dateFolder", "roomId",     "peerId",
                                 "peerName",    "sessionId",  "sampleRate", "startedAtMs"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvanta::media;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* key : kKeys) {
    if (readMetadataText(text, key).size() > text.size()) die("text longer than its input");
    const auto number = readMetadataNumber(text, key);
    if (number && *number != 0 && text.find(std::to_string(*number)) == std::string_view::npos) {
      die("a number whose digits are not in the text");
    }
  }

  // What the writer escapes, the reader gives back (control bytes as spaces).
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string_view value = text.substr(cut);
  const std::string doc = "{\"peerName\":" + quoteJsonText(value) + ",\"bitrate\":128000}";
  std::string expected(value);
  for (char& c : expected) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (readMetadataText(doc, "peerName") != expected) die("escaped text does not read back");
  if (readMetadataNumber(doc, "bitrate").value_or(0) != 128000) die("number after a text lost");
  return 0;
}
