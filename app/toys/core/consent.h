// Who may drive whose toys in a call. A call-wide consent (friends' and
// direct calls): every present participant who allows it may be driven by
// every other present one, on screen and by patterns. A live-room consent:
// only the host drives, only members who joined, under five modes, with
// sensor sharing per member.
#pragma once

#include <set>
#include <string>

#include "toys/core/toy_enum.h"
#include "toys/core/toy_event_stream.h"

namespace qv::toys {

enum class ControlMode { voice, onScreen, pattern, videoTracking, audio, sensors };
template <>
struct EnumInfo<ControlMode> {
  static constexpr std::string_view type = "ControlMode";
  static constexpr std::array<std::string_view, 6> names = {"voice",         "onScreen", "pattern",
                                                            "videoTracking", "audio",    "sensors"};
};
using ControlModes = std::set<ControlMode>;

enum class ConsentChangeReason { granted, revoked, joined, left, ended };
template <>
struct EnumInfo<ConsentChangeReason> {
  static constexpr std::string_view type = "ConsentChangeReason";
  static constexpr std::array<std::string_view, 5> names = {"granted", "revoked", "joined", "left",
                                                            "ended"};
};

struct ConsentChange {
  ConsentChangeReason reason = ConsentChangeReason::granted;
  std::string memberId;
  ControlModes modes;
  bool operator==(const ConsentChange&) const = default;
};

class ConsentState {
 public:
  virtual ~ConsentState() = default;
  // The scope's id (the call's or room's); the receiver's grant is
  // "remote:" + id.
  virtual const std::string& id() const noexcept = 0;
  // Delivered synchronously, before the mutator returns.
  virtual EventStream<ConsentChange>& changes() noexcept = 0;
  virtual bool isControlled(const std::string& member) const = 0;
  virtual bool canControl(const std::string& controller, ControlMode mode,
                          const std::string& target) const = 0;
  // For good: every later question is answered with false.
  virtual void end() = 0;
};

class CallWideConsent final : public ConsentState {
 public:
  CallWideConsent(std::string localId, std::string roomId);

  const std::string& id() const noexcept override { return id_; }
  EventStream<ConsentChange>& changes() noexcept override { return changes_; }
  bool isControlled(const std::string& member) const override;
  bool canControl(const std::string& controller, ControlMode mode,
                  const std::string& target) const override;
  void end() override;

  void addMember(const std::string& member);
  void removeMember(const std::string& member);
  void grant(const std::string& member);
  void revoke(const std::string& member);
  bool localAllows() const;
  static const ControlModes& modes();
  const std::set<std::string>& present() const noexcept { return present_; }
  const std::set<std::string>& granted() const noexcept { return granted_; }

 private:
  bool inCall(const std::string& member) const;
  void emit(ConsentChangeReason reason, const std::string& member, ControlModes modes);

  std::string id_;
  std::string localId_;
  std::set<std::string> present_;
  std::set<std::string> granted_;
  bool ended_ = false;
  EventStream<ConsentChange> changes_;
};

class LiveRoomConsent final : public ConsentState {
 public:
  LiveRoomConsent(std::string hostId, std::string roomId);

  const std::string& id() const noexcept override { return id_; }
  EventStream<ConsentChange>& changes() noexcept override { return changes_; }
  bool isControlled(const std::string& member) const override;
  bool canControl(const std::string& controller, ControlMode mode,
                  const std::string& target) const override;
  void end() override;

  // False when ended or for the host; true also when already joined.
  bool join(const std::string& member);
  void leave(const std::string& member);
  void setSensors(const std::string& member, bool shared);
  void revoke(const std::string& member);
  static const ControlModes& modes();
  const std::set<std::string>& consentedMembers() const noexcept { return consented_; }
  const std::set<std::string>& sensorMembers() const noexcept { return sensorMembers_; }

 private:
  void emit(ConsentChangeReason reason, const std::string& member, ControlModes modes);

  std::string id_;
  std::string hostId_;
  std::set<std::string> consented_;
  std::set<std::string> sensorMembers_;
  bool ended_ = false;
  EventStream<ConsentChange> changes_;
};

}  // namespace qv::toys
