// Puts one capped field of a message (a string, byte field or list, counted
// in visiting order outside lists) at its cap or one past it, and every
// other field at its smallest valid value with every optional present, so
// each cap can be tried on its own.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "proto_v2/field_visitor.h"
#include "proto_v2/reader.h"

namespace qv::proto::testing {

class CapFiller : public FieldVisitor {
 public:
  static constexpr size_t kCountOnly = std::numeric_limits<size_t>::max();

  CapFiller(size_t target, bool pastCap) : target_(target), past_(pastCap ? 1 : 0) {}

  // Capped fields seen so far; with kCountOnly, all of the message.
  size_t seen() const { return seen_; }
  // The cap of the targeted field, once it has been visited.
  uint64_t targetCap() const { return targetCap_; }
  std::string targetName() const { return targetName_; }

  void unsignedField(const FieldInfo& f, uint64_t& v) override {
    if (f.type == FieldType::enumeration) v = f.enumInfo->values.front().wire;
  }
  void signedField(const FieldInfo&, int64_t&) override {}
  void floatField(const FieldInfo&, double&) override {}
  void boolField(const FieldInfo&, bool&) override {}
  void strField(const FieldInfo& f, ProtoStr& v) override {
    if (f.cap < kNoCap && isTarget(f)) v = ProtoStr::of(std::string(f.cap + past_, 'a'));
  }
  void bytesField(const FieldInfo& f, Bytes& v) override {
    if (f.type == FieldType::fixed) {
      v = Bytes::copyOf(std::string(f.cap, '\0'));
    } else if (f.type == FieldType::blob && isTarget(f)) {
      v = Bytes::copyOf(std::string(f.cap + past_, 'b'));
    }
  }
  bool optionalField(const FieldInfo&, bool) override { return true; }
  size_t beginList(const FieldInfo& f, size_t) override {
    const bool target = isTarget(f);
    ++listDepth_;
    return target ? f.cap + past_ : 0;
  }
  void endList() override { --listDepth_; }
  void beginBody(const FieldInfo&) override {}
  void endBody() override {}

 private:
  bool isTarget(const FieldInfo& f) {
    if (listDepth_ > 0) return false;
    if (seen_++ != target_) return false;
    targetCap_ = f.cap;
    targetName_ = std::string(f.name);
    return true;
  }

  size_t target_;
  uint64_t past_;
  size_t seen_ = 0;
  int listDepth_ = 0;
  uint64_t targetCap_ = 0;
  std::string targetName_;
};

}  // namespace qv::proto::testing
