/*
 * Converts values, method calls and reply envelopes to and from tagged bytes. Writer appends to a
 * vector owned by its caller and recurses through lists and maps; Reader walks a span with a
 * single cursor and mirrors that layout. Reader methods return false on failure and leave the
 * reason in error_, which the public functions turn into nullopt or a codec_error response. The
 * reader also refuses longer spellings of sizes and integers that the writer would have shortened,
 * so changes to either side's size or integer rules must be made in both.
 */
#include "engine/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qv::engine {
namespace {

// Type bytes; docs/engine-codec.md is the reference. 5 is reserved.
enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kBytes = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Sizes 0 to 253 are a single byte, which leaves 254 and 255 free to announce a 16-bit or 32-bit
// size after them.
constexpr uint8_t kSize16 = 254;
constexpr uint8_t kSize32 = 255;
constexpr uint8_t kEnvelopeSuccess = 0;
constexpr uint8_t kEnvelopeError = 1;

// Keeps a reference to the output vector, which must outlive it. A length_error can leave that
// vector half written; the encoders below keep it local, so no partial result reaches their
// callers.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void byte(uint8_t b) { out_.push_back(b); }

  template <typename T>
  void little(T v) {
    using U = std::make_unsigned_t<T>;
    // Shifting happens on the unsigned type so that negative numbers give their two's complement
    // bytes: int32 -2 becomes FE FF FF FF, lowest byte first.
    U u = static_cast<U>(v);
    for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }

  // Picks the shortest form that holds n: 253 is one byte, 300 becomes 254, 44, 1 (44 + 1 * 256),
  // and 70000 takes marker 255 plus four bytes.
  void size(size_t n) {
    if (n < kSize16) {
      byte(static_cast<uint8_t>(n));
    } else if (n <= 0xFFFF) {
      byte(kSize16);
      little(static_cast<uint16_t>(n));
    } else if (n <= 0xFFFFFFFFu) {
      byte(kSize32);
      little(static_cast<uint32_t>(n));
    } else {
      throw std::length_error("value too large for the standard codec");
    }
  }

  void float64(double d) { little(std::bit_cast<uint64_t>(d)); }

  template <typename T>
  void numbers(const std::vector<T>& v) {
    size(v.size());
    // On a little-endian host the elements in memory already have the wire's byte order, so the
    // whole array is copied at once. Other hosts write element by element, floats through their
    // bit patterns.
    if constexpr (std::endian::native == std::endian::little) {
      const auto* p = reinterpret_cast<const uint8_t*>(v.data());
      out_.insert(out_.end(), p, p + v.size() * sizeof(T));
    } else {
      for (T x : v) {
        if constexpr (std::is_same_v<T, float>) {
          little(std::bit_cast<uint32_t>(x));
        } else if constexpr (std::is_same_v<T, double>) {
          little(std::bit_cast<uint64_t>(x));
        } else {
          little(x);
        }
      }
    }
  }

  void value(const EncodableValue& v) {
    const auto& var = static_cast<const EncodableVariant&>(v);
    // Case numbers are positions in EncodableVariant while std::get selects by type. Reordering
    // the alternatives requires renumbering here, otherwise std::get throws bad_variant_access.
    switch (v.index()) {
      case 0:
        byte(kNull);
        break;
      case 1:
        byte(std::get<bool>(var) ? kTrue : kFalse);
        break;
      case 2:
        byte(kInt32);
        little(std::get<int32_t>(var));
        break;
      case 3: {
        int64_t i = std::get<int64_t>(var);
        // The width is chosen by value, not by alternative: an int64 holding 5 is written as
        // kInt32 and decodes as int32_t, while 2147483648 is one past the limit and keeps eight
        // bytes.
        if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
          byte(kInt32);
          little(static_cast<int32_t>(i));
        } else {
          byte(kInt64);
          little(i);
        }
        break;
      }
      case 4:
        byte(kFloat64);
        float64(std::get<double>(var));
        break;
      case 5: {
        const auto& s = std::get<std::string>(var);
        byte(kString);
        size(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
        break;
      }
      case 6: {
        const auto& b = std::get<std::vector<uint8_t>>(var);
        byte(kBytes);
        size(b.size());
        out_.insert(out_.end(), b.begin(), b.end());
        break;
      }
      case 7:
        byte(kInt32List);
        numbers(std::get<std::vector<int32_t>>(var));
        break;
      case 8:
        byte(kInt64List);
        numbers(std::get<std::vector<int64_t>>(var));
        break;
      case 9:
        byte(kFloat32List);
        numbers(std::get<std::vector<float>>(var));
        break;
      case 10:
        byte(kFloat64List);
        numbers(std::get<std::vector<double>>(var));
        break;
      case 11: {
        const auto& list = std::get<EncodableList>(var);
        byte(kList);
        size(list.size());
        for (const auto& e : list) value(e);
        break;
      }
      case 12: {
        const auto& map = std::get<EncodableMap>(var);
        byte(kMap);
        size(map.size());
        // Keys and values alternate without separators; the size counts pairs, not single values.
        for (const auto& [k, e] : map) {
          value(k);
          value(e);
        }
        break;
      }
    }
  }

 private:
  std::vector<uint8_t>& out_;
};

// Decodes each sequence to its code point so the value can be checked as well as the byte pattern.
// For C3 A9 the lead gives 3, and (3 << 6) | 0x29 is 0xE9, which is valid. An empty string is
// valid.
bool validUtf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Compares against what remains, which cannot underflow since i < n here, and keeps the loop
    // below inside the buffer.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Smallest code point allowed per sequence length, indexed by len. C0 80 decodes to 0, below
    // the 0x80 needed for two bytes, so this overlong form is refused, as are surrogates and
    // values past 0x10FFFF.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Reads values from untrusted bytes. Every count is checked against the
// bytes that are actually left before anything is allocated, and containers
// grow element by element, so memory follows the input's real size.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}

  bool atEnd() const { return pos_ == in_.size(); }
  size_t left() const { return in_.size() - pos_; }
  const std::string& error() const { return error_; }

  // Keeps only the first reason, with the cursor position at that moment. It returns false so that
  // callers can write return fail(...).
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at byte " + std::to_string(pos_);
    return false;
  }

  bool byte(uint8_t& b) {
    if (left() < 1) return fail("truncated input");
    b = in_[pos_++];
    return true;
  }

  template <typename T>
  bool little(T& v) {
    // Checked before anything is consumed, so a failed read leaves both the cursor and v as they
    // were.
    if (left() < sizeof(T)) return fail("truncated input");
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      u |= static_cast<U>(static_cast<U>(in_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    v = static_cast<T>(u);
    return true;
  }

  bool size(size_t& n) {
    uint8_t b = 0;
    if (!byte(b)) return false;
    if (b < kSize16) {
      n = b;
      return true;
    }
    if (b == kSize16) {
      uint16_t v = 0;
      if (!little(v)) return false;
      // A count has exactly one accepted spelling: 254, 10, 0 is refused because 10 fits in the
      // single-byte form.
      if (v < kSize16) return fail("size not in its shortest form");
      n = v;
      return true;
    }
    uint32_t v = 0;
    if (!little(v)) return false;
    if (v <= 0xFFFF) return fail("size not in its shortest form");
    n = v;
    return true;
  }

  template <typename T>
  bool numbers(std::vector<T>& out) {
    size_t n = 0;
    if (!size(n)) return false;
    // Dividing the remaining bytes avoids an overflow that n * sizeof(T) could have. With 20 bytes
    // left, at most 2 doubles fit, so a count of 3 fails before resize allocates.
    if (n > left() / sizeof(T)) return fail("count exceeds the remaining bytes");
    out.resize(n);
    if constexpr (std::endian::native == std::endian::little) {
      // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
      // zero bytes.
      if (n > 0) std::memcpy(out.data(), in_.data() + pos_, n * sizeof(T));
      pos_ += n * sizeof(T);
    } else {
      // The results of little() can be ignored here, as the count check has already proved that
      // all elements are present.
      for (auto& x : out) {
        if constexpr (std::is_same_v<T, float>) {
          uint32_t u = 0;
          little(u);
          x = std::bit_cast<float>(u);
        } else if constexpr (std::is_same_v<T, double>) {
          uint64_t u = 0;
          little(u);
          x = std::bit_cast<double>(u);
        } else {
          little(x);
        }
      }
    }
    return true;
  }

  bool value(EncodableValue& out, int depth) {
    uint8_t tag = 0;
    if (!byte(tag)) return false;
    switch (tag) {
      case kNull:
        out = EncodableValue();
        return true;
      case kTrue:
        out = true;
        return true;
      case kFalse:
        out = false;
        return true;
      case kInt32: {
        int32_t v = 0;
        if (!little(v)) return false;
        out = v;
        return true;
      }
      case kInt64: {
        int64_t v = 0;
        if (!little(v)) return false;
        // The writer emits such numbers as kInt32, so the wide form is refused and every integer
        // keeps a single encoding.
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
          return fail("int64 within the int32 range");
        out = v;
        return true;
      }
      case kFloat64: {
        uint64_t u = 0;
        if (!little(u)) return false;
        out = std::bit_cast<double>(u);
        return true;
      }
      case kString: {
        size_t n = 0;
        if (!size(n)) return false;
        if (n > left()) return fail("length exceeds the remaining bytes");
        // Validated in place, before the bytes are copied into a string.
        if (!validUtf8(in_.data() + pos_, n)) return fail("string is not valid UTF-8");
        out = std::string(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return true;
      }
      case kBytes: {
        std::vector<uint8_t> v;
        if (!numbers(v)) return false;
        out = std::move(v);
        return true;
      }
      case kInt32List:
        return typedList<int32_t>(out);
      case kInt64List:
        return typedList<int64_t>(out);
      case kFloat32List:
        return typedList<float>(out);
      case kFloat64List:
        return typedList<double>(out);
      case kList: {
        // Limits recursion and thereby stack use. The top-level value has depth 0, so 128
        // containers may be nested and the 129th is refused; a plain value inside the innermost
        // one is still accepted.
        if (depth >= StandardMessageCodec::kMaxDepth) return fail("nesting too deep");
        size_t n = 0;
        if (!size(n)) return false;
        // Every element needs at least its type byte, so a count above the remaining bytes can
        // never be satisfied.
        if (n > left()) return fail("count exceeds the remaining bytes");
        EncodableList list;
        for (size_t i = 0; i < n; ++i) {
          EncodableValue e;
          if (!value(e, depth + 1)) return false;
          list.push_back(std::move(e));
        }
        out = std::move(list);
        return true;
      }
      case kMap: {
        if (depth >= StandardMessageCodec::kMaxDepth) return fail("nesting too deep");
        size_t n = 0;
        if (!size(n)) return false;
        // A pair needs at least two bytes, one type byte each for key and value: with 5 bytes
        // left, at most 2 pairs are possible.
        if (n > left() / 2) return fail("count exceeds the remaining bytes");
        EncodableMap map;
        for (size_t i = 0; i < n; ++i) {
          EncodableValue k, e;
          if (!value(k, depth + 1) || !value(e, depth + 1)) return false;
          // emplace leaves the map unchanged when the key exists, so without this check the later
          // value would vanish silently.
          if (!map.emplace(std::move(k), std::move(e)).second) return fail("duplicate map key");
        }
        out = std::move(map);
        return true;
      }
      default:
        // Steps back over the byte just read, so that the reported position is that of the unknown
        // type byte itself.
        --pos_;
        return fail("unknown type byte " + std::to_string(tag));
    }
  }

  bool topLevel(EncodableValue& out) { return value(out, 0); }

  bool end() { return atEnd() || fail("trailing bytes"); }

 private:
  template <typename T>
  bool typedList(EncodableValue& out) {
    std::vector<T> v;
    if (!numbers(v)) return false;
    out = std::move(v);
    return true;
  }

  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  std::string error_;
};

// Turns the reader's stored reason into the caller's empty result. error may be null when the
// caller does not want the reason.
template <typename T>
std::optional<T> failed(const Reader& r, std::string* error) {
  if (error) *error = r.error();
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> StandardMessageCodec::encode(const EncodableValue& value) {
  std::vector<uint8_t> out;
  Writer(out).value(value);
  return out;
}

std::optional<EncodableValue> StandardMessageCodec::decode(std::span<const uint8_t> bytes,
                                                           std::string* error) {
  Reader r(bytes);
  EncodableValue v;
  // Both checks matter: a complete value followed by even one extra byte is a failure, not a
  // partial success.
  if (!r.topLevel(v) || !r.end()) return failed<EncodableValue>(r, error);
  return v;
}

std::vector<uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  std::vector<uint8_t> out;
  Writer w(out);
  w.value(EncodableValue(call.method));
  w.value(call.arguments);
  return out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(std::span<const uint8_t> bytes,
                                                                std::string* error) {
  Reader r(bytes);
  EncodableValue name;
  MethodCall call;
  // Name and arguments are two top-level values back to back, so the check for trailing bytes has
  // to wait until the second one is read.
  if (!r.topLevel(name)) return failed<MethodCall>(r, error);
  const auto* text = name.get<std::string>();
  if (!text) {
    r.fail("method name is not a string");
    return failed<MethodCall>(r, error);
  }
  call.method = *text;
  if (!r.topLevel(call.arguments) || !r.end()) return failed<MethodCall>(r, error);
  return call;
}

std::vector<uint8_t> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) {
  std::vector<uint8_t> out;
  Writer w(out);
  w.byte(kEnvelopeSuccess);
  w.value(value);
  return out;
}

std::vector<uint8_t> StandardMethodCodec::encodeErrorEnvelope(const MethodError& error) {
  std::vector<uint8_t> out;
  Writer w(out);
  w.byte(kEnvelopeError);
  // Written in the fixed order code, message, details, which decodeEnvelope reads back by
  // position.
  w.value(EncodableValue(error.code));
  w.value(EncodableValue(error.message));
  w.value(error.details);
  return out;
}

MethodResponse StandardMethodCodec::decodeEnvelope(
    const std::optional<std::vector<uint8_t>>& reply) {
  // An empty reply counts the same as an absent one. It also guarantees that the envelope byte
  // read below exists, so that read's result is not checked.
  if (!reply || reply->empty()) return MethodResponse::notImplemented();
  Reader r(*reply);
  // Captures the reader by reference and so picks up whatever reason is stored when it is called,
  // not when it is defined.
  auto codecError = [&r] { return MethodResponse::failure({"codec_error", r.error(), {}}); };
  uint8_t kind = 0;
  r.byte(kind);
  if (kind == kEnvelopeSuccess) {
    EncodableValue v;
    if (!r.topLevel(v) || !r.end()) return codecError();
    return MethodResponse::success(std::move(v));
  }
  if (kind != kEnvelopeError) {
    r.fail("unknown envelope byte " + std::to_string(kind));
    return codecError();
  }
  EncodableValue code, message, details;
  if (!r.topLevel(code)) return codecError();
  if (!code.get<std::string>()) {
    r.fail("error code is not a string");
    return codecError();
  }
  if (!r.topLevel(message)) return codecError();
  // A null message is accepted although encodeErrorEnvelope writes a string; it leaves the message
  // in the result empty.
  if (!message.isNull() && !message.get<std::string>()) {
    r.fail("error message is neither a string nor null");
    return codecError();
  }
  if (!r.topLevel(details) || !r.end()) return codecError();
  MethodError e;
  e.code = *code.get<std::string>();
  if (const auto* m = message.get<std::string>()) e.message = *m;
  e.details = std::move(details);
  return MethodResponse::failure(std::move(e));
}

}  // namespace qv::engine
