// Fills every field of any message with values inside its caps, so that
// whole families can be round-tripped without a hand-written sample each.
#pragma once

#include <algorithm>
#include <limits>
#include <string>

#include "proto_v2/field_visitor.h"

namespace qv::proto::testing {

class SampleFiller : public FieldVisitor {
 public:
  explicit SampleFiller(bool optionalsPresent) : present_(optionalsPresent) {}

  // Reports on the last field visited outside lists and nested bodies, so it is meaningful only
  // after a message has been visited.
  bool endsWithRest() const { return lastType_ == FieldType::rest; }

  void unsignedField(const FieldInfo& f, uint64_t& v) override {
    note(f);
    switch (f.type) {
      case FieldType::u8:
        v = 0xA5;
        break;
      case FieldType::u16:
        v = 0xBEEF;
        break;
      case FieldType::u32:
        v = 0xDEADBEEF;
        break;
      case FieldType::u64:
        v = std::numeric_limits<uint64_t>::max() - 1;
        break;
      case FieldType::enumeration:
        // Takes the last listed value, so the enumeration must have at least one.
        v = f.enumInfo->values.back().wire;
        break;
      default:
        v = 300;
        break;
    }
  }
  void signedField(const FieldInfo& f, int64_t& v) override {
    note(f);
    v = -3;
  }
  void floatField(const FieldInfo& f, double& v) override {
    note(f);
    // 1.5 is exact in 32-bit floats too, so it survives a round trip.
    v = 1.5;
  }
  void boolField(const FieldInfo& f, bool& v) override {
    note(f);
    v = true;
  }
  void strField(const FieldInfo& f, ProtoStr& v) override {
    note(f);
    // Starts with a two-byte character. A cap of 1 cuts it in half, and the invalid result is
    // replaced by "x".
    std::string s = "\xc3\xa9" + std::string(f.name);
    s.resize(std::min<size_t>(s.size(), f.cap));
    if (!isValidUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size())) s = "x";
    v = ProtoStr::of(s);
  }
  void bytesField(const FieldInfo& f, Bytes& v) override {
    note(f);
    // Fixed fields need exactly cap bytes. Others get at most 3, and a cap of 0 counts as no
    // limit.
    const size_t n = f.type == FieldType::fixed ? f.cap : std::min<uint64_t>(f.cap ? f.cap : 3, 3);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
    v = Bytes::copyOf(s);
  }
  // Ignores the message's current state, so one flag decides for all optionals.
  bool optionalField(const FieldInfo&, bool) override { return present_; }
  size_t beginList(const FieldInfo& f, size_t) override {
    // Noted before the depth rises, so the list itself counts as top-level but its elements do
    // not.
    note(f);
    ++depth_;
    return std::min<uint64_t>(f.cap, 2);
  }
  void endList() override { --depth_; }
  void beginBody(const FieldInfo& f) override {
    note(f);
    ++depth_;
  }
  void endBody() override { --depth_; }

 private:
  void note(const FieldInfo& f) {
    if (depth_ == 0) lastType_ = f.type;
  }

  bool present_;
  int depth_ = 0;
  FieldType lastType_ = FieldType::u8;
};

}  // namespace qv::proto::testing
