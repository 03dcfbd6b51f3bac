/*
 * Builds, writes and reads the signalling texts that set up a direct link. The factories check
 * their byte arrays and throw on a wrong length, while decode() treats its input as foreign and
 * answers none for whatever does not fit. Both fill the same message object, whose op decides
 * which optional members count. encode() relies on this: an offer or answer has its id by the time
 * it is written.
 */
#include "room_lean/lean_sig_message.h"

#include <utility>

#include "base/bounded_json.h"
#include "conversations/text_codec.h"
#include "room_media/lean/lean_envelope.h"
#include "room_media/lean/lean_in_band.h"

namespace qv::room_lean {

namespace {

// Indexed by the value of LeanSigOp, so the order must match the enum; parseLeanSigOp() also loops
// over exactly these six.
constexpr const char* kSigOpNames[] = {"offer", "answer", "signal", "decline", "bye", "restart"};

// Turns a caller's span into a fixed array. The size must be exactly N, since the copy below has
// no bound of its own.
template <std::size_t N>
std::array<std::uint8_t, N> sigNeed(std::span<const std::uint8_t> bytes, const char* name) {
  if (bytes.size() != N) throw LeanSigArgumentError(name, bytes.size(), N);
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Reads a hex member of N bytes; a missing member and one that does not parse both give none, so
// decode() needs a single check.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> sigUnhex(const nlohmann::json& object,
                                                    const char* member) {
  const auto it = object.find(member);
  if (it == object.end()) return std::nullopt;
  const auto bytes = room_media::leanInBandUnhex(*it, N);
  if (!bytes) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// JSON may carry the number as 1 or 1.0, and both pass; true and "1" are not numbers and fail.
bool sigNumberIsOne(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
  if (value.is_number_float()) return value.get<double>() == 1.0;
  return false;
}

// The link's object when it is one and its canonical form fits the limit.
std::optional<nlohmann::json> sigLeanObject(const nlohmann::json& object) {
  const auto it = object.find("lean");
  if (it == object.end() || !it->is_object()) return std::nullopt;
  // canonicalJson() may throw on a value it cannot write; here that means the object is unusable,
  // not that the caller fails.
  try {
    if (room_media::canonicalJson(*it).size() > LeanSigMessage::kMaxText) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return *it;
}

}  // namespace

const char* leanSigOpName(LeanSigOp op) noexcept {
  return kSigOpNames[static_cast<int>(op)];
}

std::string toString(LeanSigOp op) {
  return std::string("LeanSigOp.") + leanSigOpName(op);
}

std::optional<LeanSigOp> parseLeanSigOp(std::string_view name) noexcept {
  for (int i = 0; i < 6; ++i)
    if (name == kSigOpNames[i]) return static_cast<LeanSigOp>(i);
  return std::nullopt;
}

// The base class is initialised first, so the message is built from `name` before name_ moves it
// away. `value` is the length that was given, not the one wanted.
LeanSigArgumentError::LeanSigArgumentError(std::string name, std::size_t value,
                                           std::size_t expected)
    : std::invalid_argument(name + ": must be " + std::to_string(expected) + " bytes"),
      name_(std::move(name)),
      value_(value) {}

// profile_ keeps its default of 0, so an offer built here announces profile 0; only decode() sets
// it to 1.
LeanSigMessage LeanSigMessage::offer(std::span<const std::uint8_t> id,
                                     std::span<const std::uint8_t> sid) {
  LeanSigMessage m(LeanSigOp::offer);
  m.id_ = sigNeed<kIdBytes>(id, "id");
  m.sid_ = sigNeed<kSidBytes>(sid, "sid");
  return m;
}

LeanSigMessage LeanSigMessage::answer(std::span<const std::uint8_t> id, nlohmann::json lean,
                                      std::span<const std::uint8_t> sid) {
  LeanSigMessage m(LeanSigOp::answer);
  m.id_ = sigNeed<kIdBytes>(id, "id");
  m.sid_ = sigNeed<kSidBytes>(sid, "sid");
  m.lean_ = std::move(lean);
  return m;
}

LeanSigMessage LeanSigMessage::signal(nlohmann::json lean, std::span<const std::uint8_t> sid) {
  LeanSigMessage m(LeanSigOp::signal);
  m.sid_ = sigNeed<kSidBytes>(sid, "sid");
  m.lean_ = std::move(lean);
  return m;
}

LeanSigMessage LeanSigMessage::decline(std::string_view reason, std::span<const std::uint8_t> sid) {
  LeanSigMessage m(LeanSigOp::decline);
  m.sid_ = sigNeed<kSidBytes>(sid, "sid");
  m.reason_ = cut(reason);
  return m;
}

LeanSigMessage LeanSigMessage::bye(std::span<const std::uint8_t> sid) {
  LeanSigMessage m(LeanSigOp::bye);
  m.sid_ = sigNeed<kSidBytes>(sid, "sid");
  return m;
}

// Has no sid to pass in, yet encode() still writes the default one, because decode() turns down
// any op without a sid.
LeanSigMessage LeanSigMessage::restart() {
  return LeanSigMessage(LeanSigOp::restart);
}

std::string LeanSigMessage::cut(std::string_view text) {
  if (text.size() <= kMaxReasonBytes) return std::string(text);
  // The result can be longer than 64 bytes: 63 ASCII letters followed by a two-byte character are
  // cut after its first byte, which becomes the three bytes of U+FFFD, 66 in all.
  return conv::lossyUtf8(text.substr(0, kMaxReasonBytes));
}

std::string LeanSigMessage::sidHex() const {
  return room_media::leanInBandHex(sid_.data(), sid_.size());
}

std::optional<std::string> LeanSigMessage::leanJson() const {
  if (!lean_) return std::nullopt;
  return room_media::canonicalJson(*lean_);
}

std::string LeanSigMessage::encode() const {
  nlohmann::json object = nlohmann::json::object();
  object["v"] = 1;
  object["op"] = leanSigOpName(op_);
  object["sid"] = sidHex();
  switch (op_) {
    case LeanSigOp::offer:
      object["id"] = room_media::leanInBandHex(id_->data(), id_->size());
      object["tx"] = nlohmann::json::array({"lean1"});
      object["profile"] = profile_;
      break;
    case LeanSigOp::answer:
      object["id"] = room_media::leanInBandHex(id_->data(), id_->size());
      // An answer or signal without a link object is written with an empty one, as decode()
      // requires the member to be an object.
      object["lean"] = lean_.value_or(nlohmann::json::object());
      break;
    case LeanSigOp::signal:
      object["lean"] = lean_.value_or(nlohmann::json::object());
      break;
    case LeanSigOp::decline:
      object["reason"] = reason_;
      break;
    case LeanSigOp::bye:
    case LeanSigOp::restart:
      break;
  }
  std::string text = std::string(kPrefix) + room_media::canonicalJson(object);
  // Counts bytes, prefix included, so 12000 passes and 12001 throws. decode() counts characters,
  // which are never more than the bytes, so a text let through here also meets its limit.
  if (text.size() > kMaxText)
    throw std::logic_error("a lean signalling message is larger than 12000 bytes");
  return text;
}

std::optional<LeanSigMessage> LeanSigMessage::decode(std::string_view text) noexcept {
  try {
    if (!looksLikeLean(text)) return std::nullopt;
    // The limit counts characters (code points), so count them in the UTF-8.
    std::size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a character and are skipped, so a two-byte letter adds
    // 1. The loop gives up at character 12001, before any JSON is parsed.
    for (const char c : text)
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters > kMaxText)
        return std::nullopt;
    const auto parsed = app::parseJsonBounded(text.substr(kPrefix.size()));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& object = *parsed;
    const auto v = object.find("v");
    if (v == object.end() || !sigNumberIsOne(*v)) return std::nullopt;
    const auto opText = object.find("op");
    if (opText == object.end() || !opText->is_string()) return std::nullopt;
    const auto op = parseLeanSigOp(opText->get_ref<const std::string&>());
    if (!op) return std::nullopt;
    const auto sid = sigUnhex<kSidBytes>(object, "sid");
    if (!sid) return std::nullopt;

    LeanSigMessage m(*op);
    m.sid_ = *sid;
    switch (*op) {
      case LeanSigOp::offer: {
        m.id_ = sigUnhex<kIdBytes>(object, "id");
        if (!m.id_) return std::nullopt;
        const auto tx = object.find("tx");
        if (tx == object.end() || !tx->is_array()) return std::nullopt;
        bool lean1 = false;
        // One "lean1" anywhere in the list is enough; other entries, even ones that are not
        // strings, are passed over, so an offer may list further transports.
        for (const auto& entry : *tx) lean1 = lean1 || (entry.is_string() && entry == "lean1");
        if (!lean1) return std::nullopt;
        const auto profile = object.find("profile");
        // An absent or different profile does not reject the offer; a 2, for example, is read as
        // 0.
        m.profile_ = profile != object.end() && sigNumberIsOne(*profile) ? 1 : 0;
        break;
      }
      case LeanSigOp::answer:
        m.id_ = sigUnhex<kIdBytes>(object, "id");
        if (!m.id_) return std::nullopt;
        // An answer is a signal with an id in front, so the link object is checked in one place.
        [[fallthrough]];
      case LeanSigOp::signal:
        m.lean_ = sigLeanObject(object);
        if (!m.lean_) return std::nullopt;
        break;
      case LeanSigOp::decline: {
        const auto reason = object.find("reason");
        // The reason is optional: without a string here the decline still stands, with an empty
        // reason.
        if (reason != object.end() && reason->is_string())
          m.reason_ = cut(reason->get_ref<const std::string&>());
        break;
      }
      case LeanSigOp::bye:
      case LeanSigOp::restart:
        break;
    }
    // The function is noexcept, so an exception that escaped would end the process; bad input and
    // failed allocations alike become none.
    return m;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qv::room_lean
