/*
 * Reads JSON signals from peers and keeps the result for each peer in memory, notifying listeners
 * only on a real change. Both parsers first search the raw text for the type's name, which spares
 * other messages a JSON parse, and then check the type field itself. A voice control message
 * updates the sets directly, whereas parseSignal stores nothing and its caller passes the kind on
 * to setRemote.
 */
#include "audio/voice_signals.h"

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"
#include "v2_client/v2_text.h"

namespace qv::audio {

VoicePeerControl& VoicePeerControl::instance() {
  static VoicePeerControl control;
  return control;
}

bool VoicePeerControl::onMessage(const std::string& peerId, std::string_view text) {
  if (text.find("VOICE_PEER") == std::string_view::npos) return false;
  // Peers count the limit in UTF-16 code units.
  if (v2::utf16Length(text) >= kMaxUnits) return false;
  const auto doc = app::parseJsonBounded(text);
  if (!doc || !doc->is_object()) return false;
  const auto type = doc->find("type");
  if (type == doc->end() || *type != "VOICE_PEER") return false;
  const auto opIt = doc->find("op");
  // A missing or non-text op becomes empty, matches no branch and is still consumed.
  const std::string op = opIt != doc->end() && opIt->is_string() ? opIt->get<std::string>() : "";
  bool changed = false;
  if (op == "request") {
    // second is false if the peer was already in the set, so a repeat does not notify.
    changed = requests_.insert(peerId).second;
  } else if (op == "grant") {
    changed = grantedBy_.insert(peerId).second;
  } else if (op == "revoke") {
    changed = grantedBy_.erase(peerId) > 0;
  }
  // "macro" and unknown ops are consumed without effect.
  if (changed) notify();
  return true;
}

void VoicePeerControl::reset() {
  // Must be read before the sets are cleared.
  const bool any = !requests_.empty() || !grantedBy_.empty();
  requests_.clear();
  grantedBy_.clear();
  if (any) notify();
}

void VoicePeerControl::forgetPeer(const std::string& peerId) {
  // Both erases run before the test; joined directly with ||, the second would be skipped whenever
  // the first removed something.
  const bool a = requests_.erase(peerId) > 0;
  const bool b = grantedBy_.erase(peerId) > 0;
  if (a || b) notify();
}

VoiceFxCallFlag& VoiceFxCallFlag::instance() {
  static VoiceFxCallFlag flag;
  return flag;
}

std::optional<VoiceFxKind> VoiceFxCallFlag::parseSignal(std::string_view text) {
  if (text.find("VOICE_FX") == std::string_view::npos) return std::nullopt;
  const auto doc = app::parseJsonBounded(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto type = doc->find("type");
  const auto fx = doc->find("voice_fx");
  if (type == doc->end() || *type != "VOICE_FX" || fx == doc->end() || !fx->is_string()) {
    return std::nullopt;
  }
  const auto& name = fx->get_ref<const std::string&>();
  if (name == "none") return VoiceFxKind::none;
  if (name == "tonal") return VoiceFxKind::tonal;
  if (name == "spatial") return VoiceFxKind::spatial;
  return std::nullopt;
}

void VoiceFxCallFlag::setRemote(const std::string& peerId, VoiceFxKind kind) {
  // An unknown peer reads as none, so setting none for it ends here.
  if (remote(peerId) == kind) return;
  if (kind == VoiceFxKind::none) {
    remote_.erase(peerId);
  } else {
    remote_[peerId] = kind;
  }
  notify();
}

VoiceFxKind VoiceFxCallFlag::remote(const std::string& peerId) const {
  const auto it = remote_.find(peerId);
  return it == remote_.end() ? VoiceFxKind::none : it->second;
}

void VoiceFxCallFlag::setInCall(bool on) {
  if (inCall_ == on) return;
  inCall_ = on;
  notify();
}

void VoiceFxCallFlag::reset() {
  // The in-call flag is left as it is.
  if (remote_.empty()) return;
  remote_.clear();
  notify();
}

void VoiceFxCallFlag::forgetPeer(const std::string& peerId) {
  if (remote_.erase(peerId) > 0) notify();
}

}  // namespace qv::audio
