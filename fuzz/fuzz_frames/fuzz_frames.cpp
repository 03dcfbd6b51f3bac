// Splits arbitrary bytes into frames and decodes each, then decodes the
// input as a body of every family. Whatever decodes must write back to the
// same length and read back equal.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "proto_v2/field_visitor.h"
#include "proto_v2/frame.h"
#include "proto_v2/registry.h"
#include "proto_v2/writer.h"

namespace {

using namespace qv::proto;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fuzz_frames: %s\n", what);
  std::abort();
}

// Touches every decoded value, strings' text included.
class Toucher : public FieldVisitor {
 public:
  void unsignedField(const FieldInfo& f, uint64_t& v) override {
    // The narrowing cast serves the lookup only; the sum below takes the full value.
    if (f.type == FieldType::enumeration && f.enumInfo->find(static_cast<uint8_t>(v)) == nullptr) {
      die("enumeration value outside its wire numbers");
    }
    sum_ += v;
  }
  void signedField(const FieldInfo&, int64_t& v) override { sum_ += static_cast<uint64_t>(v); }
  // Counts NaNs instead of adding the value, since converting an arbitrary double to an unsigned
  // integer can be undefined.
  void floatField(const FieldInfo&, double& v) override { sum_ += std::isnan(v) ? 1 : 0; }
  void boolField(const FieldInfo&, bool& v) override { sum_ += v; }
  void strField(const FieldInfo& f, ProtoStr& v) override {
    if (v.size() > f.cap) die("string above its cap");
    sum_ += v.toString().size();
    // A string may decode and still hold bad UTF-8, which shows only when text() is called. That
    // one error kind is accepted here, any other is fatal.
    try {
      sum_ += v.text().size();
    } catch (const ProtoException& e) {
      if (e.kind() != ProtoErrorKind::badUtf8) die("text failed with another kind");
    }
  }
  void bytesField(const FieldInfo& f, Bytes& v) override {
    // For a fixed field the cap is the exact length, not an upper limit.
    if (f.type == FieldType::fixed && v.size() != f.cap) die("fixed field of the wrong size");
    for (uint8_t b : v) sum_ += b;
  }
  // Presence here and the count in beginList are returned as given, so the visit follows the
  // message as it was decoded.
  bool optionalField(const FieldInfo&, bool present) override { return present; }
  size_t beginList(const FieldInfo& f, size_t n) override {
    if (n > f.cap) die("list above its cap");
    return n;
  }
  void endList() override {}
  void beginBody(const FieldInfo&) override {}
  void endBody() override {}

  uint64_t sum() const { return sum_; }

 private:
  uint64_t sum_ = 0;
};

// Expects a message that has already parsed, so any ProtoException while writing or rereading it
// is a failure here, not a refusal.
void check(const AnyMessage& decoded, uint16_t flags) {
  AnyMessage m = decoded;  // copies and moves must keep the values
  AnyMessage moved = std::move(m);
  if (!(moved == decoded)) die("copy differs");
  Toucher t;
  moved.get()->visitFields(t);
  (void)decoded->requestId();
  try {
    // Flags outside kAllowedFlags are masked off before they are passed to the writer.
    const auto wire = encodeFrame(*decoded, 1, flags & kAllowedFlags);
    if (wire.size() != kHeaderSize + decoded->bodyLength()) die("bodyLength disagrees with write");
    const Bytes again = Bytes::copyOf(wire);
    // Without the count, a split that yielded no frames would skip the comparison and pass.
    int n = 0;
    for (const Frame& f : frames(again)) {
      if (!(parseFrame(f) == decoded)) die("round trip differs");
      ++n;
    }
    if (n != 1) die("re-encoded frame split wrongly");
  } catch (const ProtoException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    die("a decoded message failed to write or read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input = Bytes::copyOf(std::span(data, size));
  try {
    // The splitting itself can throw. The outer catch then ends this pass, and the family pass
    // below still runs.
    for (const Frame& f : frames(input)) {
      AnyMessage m;
      try {
        // This form fills a caller's message, so m can be inspected after a throw: it must still
        // be empty.
        parseFrame(f, m);
      } catch (const ProtoException&) {
        if (!m.empty()) die("a failed parse left a message");
        continue;
      }
      check(m, f.header.flags);
    }
  } catch (const ProtoException&) {
  }
  if (size >= 1) {
    const Bytes body = input.slice(1, size - 1);
    // Every family gets the same first byte and the same remaining bytes; a refusal just moves on
    // to the next family.
    for (uint8_t family = 0; family < kFamilyCount; ++family) {
      AnyMessage m;
      try {
        m = parseFamily(family, data[0], body);
      } catch (const ProtoException&) {
        continue;
      }
      // There is no frame header on this path, so no flags to pass on.
      check(m, 0);
    }
  }
  return 0;
}
