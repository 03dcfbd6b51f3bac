/*
 * Writes envelopes and reads them back, with nearly all checks on the reading side. fromJson takes
 * the fields in a fixed order and throws at the first bad one, and tryParse turns that refusal
 * into an empty result. toJson corrects only a payload that is not an object, so an envelope
 * filled in by hand can be written and still be refused when read.
 */
#include "games_core/game_envelope.h"

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_core/text_units.h"

namespace qv::games {

Json GameEnvelope::toJson() const {
  Json j = Json::object();
  j["v"] = v;
  j["gameId"] = gameId;
  j["sessionId"] = sessionId;
  j["seq"] = seq;
  j["type"] = type;
  j["payload"] = payload.is_object() ? payload : Json::object();
  return j;
}

std::string GameEnvelope::toString() const {
  return "GameEnvelope(" + type + " " + gameId + "/" + sessionId + " #" + std::to_string(seq) + ")";
}

// Length is in bytes, which equals characters because only ASCII passes: 64 is accepted, 65 is
// not.
bool GameEnvelope::isValidId(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

GameEnvelope GameEnvelope::fromJson(const Json& value) {
  if (!value.is_object()) throw FormatError("envelope must be an object");
  auto at = [&](const char* key) -> const Json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  GameEnvelope e;

  const Json* v = at("v");
  auto vi = v ? integerOf(*v) : std::nullopt;
  if (!vi || *vi <= 0) throw FormatError("bad v");
  e.v = *vi;

  const Json* game = at("gameId");
  // Testing is_string first keeps get_ref from throwing the JSON library's type error, which
  // tryParse does not catch.
  if (!game || !game->is_string() || !isValidId(game->get_ref<const std::string&>())) {
    throw FormatError("bad gameId");
  }
  e.gameId = game->get<std::string>();

  const Json* session = at("sessionId");
  if (!session || !session->is_string() || !isValidId(session->get_ref<const std::string&>())) {
    throw FormatError("bad sessionId");
  }
  e.sessionId = session->get<std::string>();

  const Json* seq = at("seq");
  auto si = seq ? integerOf(*seq) : std::nullopt;
  // Zero is a valid seq, while v has to be at least 1.
  if (!si || *si < 0) throw FormatError("bad seq");
  e.seq = *si;

  const Json* type = at("type");
  if (!type || !type->is_string()) throw FormatError("bad type");
  const auto& t = type->get_ref<const std::string&>();
  // Counted in UTF-16 units, not bytes: twenty two-byte letters take 40 bytes but count as 20 and
  // pass.
  std::size_t units = utf16Length(t);
  if (units == 0 || units > 32) throw FormatError("bad type");
  e.type = t;

  const Json* payload = at("payload");
  if (payload && !payload->is_null()) {
    if (!payload->is_object()) throw FormatError("bad payload");
    e.payload = *payload;
  }
  return e;
}

std::optional<GameEnvelope> GameEnvelope::tryParse(const Json& value) {
  try {
    return fromJson(value);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

}  // namespace qv::games
