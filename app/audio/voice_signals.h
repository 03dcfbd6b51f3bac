#pragma once
// What peers say about their voices on the call's control channel: VOICE_PEER
// (asking for, granting or revoking control of a voice, or a control value)
// and VOICE_FX (the effect a peer applies to its own voice). The application
// only receives them.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "audio/change_notifier.h"

namespace qv::audio {

class VoicePeerControl : public ChangeNotifier {
 public:
  // Texts of this many UTF-16 code units or more are not signals.
  static constexpr std::size_t kMaxUnits = 201;

  VoicePeerControl() = default;
  static VoicePeerControl& instance();

  // True when the text was a VOICE_PEER signal (consumed, whatever its op).
  bool onMessage(const std::string& peerId, std::string_view text);
  void reset();
  void forgetPeer(const std::string& peerId);

  // Peers that asked to control this user's voice.
  const std::set<std::string>& requests() const { return requests_; }
  // Peers that let this user control their voice.
  const std::set<std::string>& grantedBy() const { return grantedBy_; }

 private:
  std::set<std::string> requests_;
  std::set<std::string> grantedBy_;
};

enum class VoiceFxKind { none, tonal, spatial };

class VoiceFxCallFlag : public ChangeNotifier {
 public:
  VoiceFxCallFlag() = default;
  static VoiceFxCallFlag& instance();

  // The kind a VOICE_FX text names, or none when it is not a valid one.
  static std::optional<VoiceFxKind> parseSignal(std::string_view text);
  void setRemote(const std::string& peerId, VoiceFxKind kind);
  VoiceFxKind remote(const std::string& peerId) const;
  bool inCall() const { return inCall_; }
  void setInCall(bool on);
  void reset();
  void forgetPeer(const std::string& peerId);

 private:
  std::map<std::string, VoiceFxKind> remote_;  // never holds none
  bool inCall_ = false;
};

}  // namespace qv::audio
