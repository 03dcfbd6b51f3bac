/*
 * Merges one namespace's server copy with its pending writes, and turns the whole state into file
 * text and back. mergeKeepsBase alone decides whether a write or the server entry stands; the
 * effective reads and the sync code build on it, so a change there alters both what readers see
 * and which operations are dropped. encodeDocFile and decodeDocFile must stay in agreement on the
 * format.
 */
#include "account_docs/doc_state.h"

#include <openssl/evp.h>

#include <span>

#include <array>
#include <vector>

#include "conversations/text_codec.h"

namespace qv::docs {

namespace {

constexpr std::size_t kMaxKeyBytes = 96;

std::string quoted(const std::string& key) {
  // Going through Json escapes quotes and backslashes; the replace handler keeps invalid UTF-8
  // from throwing.
  return Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool isInteger(const Json& v) {
  return v.is_number_integer();
}

}  // namespace

bool mergeKeepsBase(const DocOp& op, const DocEntry* base) {
  if (base == nullptr) return false;
  // Counters go by size, not by stamp: over a base of 8, a max of 5 or 8 changes nothing and 9
  // wins. A non-numeric base gives way to a number. Over a deleted base the stamps decide, as for
  // the other kinds.
  if (op.kind == DocOpKind::max && !base->deleted) {
    if (!op.value.is_number()) return true;
    return base->value.is_number() && !(op.value > base->value);
  }
  // On equal stamps the write wins.
  return op.stamp < base->stamp;
}

DocEntry mergedEntry(const DocOp& op, const DocEntry* base) {
  if (mergeKeepsBase(op, base)) return *base;
  const bool del = op.kind == DocOpKind::del;
  // A write has no server version, so it takes the base's, or 0 for a new key, which lets the
  // server's entry replace it later.
  return DocEntry{del ? Json() : op.value, op.stamp, base ? base->version : 0, del};
}

std::optional<DocEntry> effectiveEntry(const DocState& state, const std::string& key) {
  const DocEntry* base = state.base.find(key);
  const DocOpPtr* op = state.pending.find(key);
  if (op == nullptr) return base ? std::optional<DocEntry>(*base) : std::nullopt;
  return mergedEntry(**op, base);
}

const Json& effectiveValueRef(const DocState& state, const std::string& key) {
  // Static, so the returned reference stays valid after the call. The choice below must match
  // mergedEntry, or get() and has() would disagree.
  static const Json kNull;
  const DocEntry* base = state.base.find(key);
  const DocOpPtr* op = state.pending.find(key);
  if (op == nullptr || mergeKeepsBase(**op, base)) {
    return base && !base->deleted ? base->value : kNull;
  }
  return (*op)->kind == DocOpKind::del ? kNull : (*op)->value;
}

Json effectiveValue(const DocState& state, const std::string& key) {
  return effectiveValueRef(state, key);
}

std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::size_t jsonSize(const Json& value) {
  return jsonText(value).size();
}

bool sameValue(const Json& a, const Json& b) {
  if (a == b) return true;
  // Only floats (NaN writes as null) can differ and still read the same.
  const bool floats =
      a.is_number_float() || b.is_number_float() || a.is_structured() || b.is_structured();
  // For instance NaN against null, alone or inside an array; other scalars skip the cost of
  // writing the text.
  return floats && jsonText(a) == jsonText(b);
}

bool isValidDocKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  for (char c : key) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, and the test below
    // would refuse non-ASCII keys.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  // Keys go into JSON texts and onto the wire as they are.
  return conv::isStrictUtf8(
      std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

std::string encodeDocFile(const DocState& state) {
  // Written by hand because a Json object would sort the keys, and push() sends operations in the
  // order of `pending`. A base member reads "a":[5,100,7] for value, stamp and version, with a
  // fourth element 1 if deleted.
  std::string out = "{\"v\":1,\"version\":" + std::to_string(state.version) + ",\"base\":{";
  bool first = true;
  for (const auto& [key, e] : state.base) {
    if (!first) out += ',';
    first = false;
    out += quoted(key);
    out += ":[";
    out += jsonText(e.value);
    out += ',' + std::to_string(e.stamp) + ',' + std::to_string(e.version);
    if (e.deleted) out += ",1";
    out += ']';
  }
  out += "},\"pending\":{";
  first = true;
  for (const auto& [key, op] : state.pending) {
    if (!first) out += ',';
    first = false;
    out += quoted(key);
    // The enum's numbers are part of the file format, so they must not be reassigned.
    out += ":{\"k\":" + std::to_string(static_cast<int>(op->kind)) + ",\"v\":";
    out += op->kind == DocOpKind::del ? std::string("null") : jsonText(op->value);
    out += ",\"t\":" + std::to_string(op->stamp) + '}';
  }
  out += "},\"done\":[";
  first = true;
  for (const auto& mark : state.done) {
    if (!first) out += ',';
    first = false;
    out += quoted(mark);
  }
  out += "]}";
  return out;
}

bool decodeDocFile(std::string_view text, DocState& state) {
  if (text.empty()) return true;
  // The parsed objects are sorted maps; the file's member order of "base"
  // and "pending" (the order writes were made) is taken while parsing.
  std::vector<std::string> baseOrder;
  std::vector<std::string> pendingOrder;
  std::string section;
  // Depth 1 keys name the section and depth 2 keys its members; keys inside stored values lie
  // deeper and are passed over.
  Json::parser_callback_t order = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && parsed.is_string()) {
      if (depth == 1) {
        section = parsed.get<std::string>();
      } else if (depth == 2 && section == "base") {
        baseOrder.push_back(parsed.get<std::string>());
      } else if (depth == 2 && section == "pending") {
        pendingOrder.push_back(parsed.get<std::string>());
      }
    }
    return true;
  };
  // With exceptions off, bad text gives a discarded value, which is no object, so false is
  // returned before `state` is touched.
  const Json doc = Json::parse(text.begin(), text.end(), order, false);
  if (!doc.is_object()) return false;
  auto v = doc.find("v");
  if (v == doc.end() || !isInteger(*v) || *v != 1) return false;
  if (auto version = doc.find("version"); version != doc.end() && isInteger(*version)) {
    state.version = version->get<std::int64_t>();
  }
  if (auto base = doc.find("base"); base != doc.end() && base->is_object()) {
    for (const auto& key : baseOrder) {
      auto member = base->find(key);
      // The contains test keeps what the state already had and takes a repeated key only once.
      if (member == base->end() || !isValidDocKey(key) || state.base.contains(key)) continue;
      const Json& a = *member;
      if (!a.is_array() || a.size() < 3 || !isInteger(a[1]) || !isInteger(a[2])) continue;
      const bool deleted = a.size() >= 4 && a[3] == 1;
      state.base.put(key, DocEntry{deleted ? Json() : a[0], a[1].get<std::int64_t>(),
                                   a[2].get<std::int64_t>(), deleted});
    }
  }
  if (auto pending = doc.find("pending"); pending != doc.end() && pending->is_object()) {
    for (const auto& key : pendingOrder) {
      auto member = pending->find(key);
      if (member == pending->end() || !isValidDocKey(key) || state.pending.contains(key)) {
        continue;
      }
      const Json& o = *member;
      if (!o.is_object()) continue;
      auto k = o.find("k");
      auto t = o.find("t");
      if (k == o.end() || t == o.end() || !isInteger(*k) || !isInteger(*t)) continue;
      const auto code = k->get<std::int64_t>();
      // Checked before the cast, so an unknown number cannot become a kind that does not exist.
      if (code < 0 || code > 2) continue;
      const auto kind = static_cast<DocOpKind>(code);
      auto value = o.find("v");
      Json v2 = kind == DocOpKind::del || value == o.end() ? Json() : *value;
      state.pending.put(
          key, std::make_shared<const DocOp>(DocOp{kind, std::move(v2), t->get<std::int64_t>()}));
    }
  }
  if (auto done = doc.find("done"); done != doc.end() && done->is_array()) {
    for (const auto& mark : *done) {
      if (mark.is_string()) state.done.insert(mark.get<std::string>());
    }
  }
  return true;
}

std::string docFileKey(const std::string& accountId, const std::string& namespaceName) {
  // A digest of the exact names: folding them to file-safe characters
  // would let two accounts share one file.
  const std::string name = accountId + "." + namespaceName;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(name.data(), name.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    // Two hex digits per byte, high half first: 0x3C gives "3c". SHA-256 yields 32 bytes, so 64
    // digits.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return "account.docs." + hex + ".v1";
}

}  // namespace qv::docs
