#pragma once
// Small control messages of the feature modules and the call session,
// exchanged with the other members of a call directly over the pairs'
// links, beside the audio. The bus adds no framing: each message goes to a
// link as it is. Main loop only.
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/broadcast.h"

namespace qv::room_lean {

class LeanPairHost;
class LeanPairLink;

struct ControlMessage {
  std::string peer;
  std::string text;
};
struct ControlTactile {
  std::string peer;
  nlohmann::json message;
};
// The peer stopped all tactile output (its link also delivers the stop as
// a tactile message).
struct ControlPeerStop {
  std::string peer;
};
using ControlIn = std::variant<ControlMessage, ControlTactile, ControlPeerStop>;

class LeanControlBus {
 public:
  virtual ~LeanControlBus() = default;
  virtual base::Broadcast<ControlIn>& incoming() = 0;
  // To one peer, or to all when none; true when at least one link took it.
  virtual QCoro::Task<bool> sendReliableText(std::optional<std::string> peer, std::string text) = 0;
  virtual bool sendLossy(const std::optional<std::string>& peer,
                         std::span<const std::uint8_t> bytes) = 0;
  virtual bool sendTactile(const std::optional<std::string>& peer,
                           const nlohmann::json& message) = 0;
  virtual void emergencyStop() = 0;
  virtual QCoro::Task<void> close() = 0;
};

class LeanControlBusImpl final : public LeanControlBus {
 public:
  // For a peer id the link of that peer's pair when it has one; for none
  // the link of every pair that has one, in the order the pairs were made.
  using LinksOf = std::function<std::vector<LeanPairLink*>(const std::optional<std::string>&)>;

  LeanControlBusImpl(LeanPairHost& host, LinksOf links);

  base::Broadcast<ControlIn>& incoming() override { return incoming_; }
  QCoro::Task<bool> sendReliableText(std::optional<std::string> peer, std::string text) override;
  bool sendLossy(const std::optional<std::string>& peer,
                 std::span<const std::uint8_t> bytes) override;
  bool sendTactile(const std::optional<std::string>& peer, const nlohmann::json& message) override;
  void emergencyStop() override;
  QCoro::Task<void> close() override;

  // From the engine: an item a pair's link delivered.
  void deliver(const ControlIn& item);
  bool closed() const noexcept { return closed_; }

 private:
  bool toReadyLinks(const std::optional<std::string>& peer,
                    const std::function<bool(LeanPairLink&)>& send);

  LeanPairHost& host_;
  LinksOf links_;
  base::Broadcast<ControlIn> incoming_;
  bool closed_ = false;
};

}  // namespace qv::room_lean
