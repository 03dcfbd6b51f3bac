// Two signalling transports joined back to back, as the two sides of a
// friend call's peer link, over a seeded link model on a scheduler: drops,
// duplicates and delays; only lossy kinds are reordered, and a limit on
// control texts (UTF-16 units of the JSON text) drops longer ones the way
// the real peer link does, while the sender hears nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"
#include "feature_api/signaling_transport.h"

namespace qv::feature::testing {

struct LinkModel {
  double drop = 0;       // per copy, 0..1
  double duplicate = 0;  // per signal, 0..1
  int minDelayMs = 0;
  int maxDelayMs = 0;
  std::optional<std::size_t> maxControlUnits;
};

class LinkedTransportPair {
 public:
  class End final : public SignalingTransport {
   public:
    End(LinkedTransportPair& pair, int side) : pair_(pair), side_(side) {}
    bool ready() const override { return pair_.ready_; }
    base::Broadcast<>& readyChanges() override { return readyChanges_; }
    base::Broadcast<RawSignal>& incoming() override { return incoming_; }
    QCoro::Task<> send(Json message, bool lossy, std::optional<std::string>) override {
      pair_.carry(side_, std::move(message), lossy);
      co_return;
    }
    void setAcceptedKinds(const std::vector<std::string>& kinds) override { accepted = kinds; }
    std::vector<std::string> accepted;

   private:
    friend class LinkedTransportPair;
    LinkedTransportPair& pair_;
    int side_;
    base::Broadcast<> readyChanges_;
    base::Broadcast<RawSignal> incoming_;
  };

  struct Counters {
    int sent = 0;
    int sentBy[2] = {0, 0};
    int delivered = 0;
    int dropped = 0;
    int duplicated = 0;
    int tooLong = 0;
  };

  LinkedTransportPair(base::Scheduler& scheduler, const base::Clock& clock, std::string idA,
                      std::string idB, std::uint64_t seed, LinkModel model = {})
      : scheduler_(scheduler), clock_(clock), model_(model), state_(seed | 1) {
    ids_[0] = std::move(idA);
    ids_[1] = std::move(idB);
    ends_[0] = std::make_shared<End>(*this, 0);
    ends_[1] = std::make_shared<End>(*this, 1);
  }

  std::shared_ptr<End> end(int side) { return ends_[side]; }
  void setModel(const LinkModel& model) { model_ = model; }
  void setReady(bool ready) {
    ready_ = ready;
    for (auto& e : ends_) e->readyChanges_.emit();
  }
  const Counters& counters() const { return counters_; }
  // Hands a signal to one side at once, as if it came over the link.
  void deliver(int to, RawSignal signal) { ends_[to]->incoming_.emit(signal); }
  // Signals still on the way.
  std::size_t inFlight() const {
    return static_cast<std::size_t>(std::count_if(
        timers_.begin(), timers_.end(), [](const base::TimerHandle& t) { return t.active(); }));
  }

 private:
  double uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

  static std::size_t utf16Units(const std::string& utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if ((c & 0xC0) == 0x80) continue;
      units += c >= 0xF0 ? 2 : 1;
    }
    return units;
  }

  void carry(int from, Json message, bool lossy) {
    ++counters_.sent;
    ++counters_.sentBy[from];
    if (!ready_) return;
    if (!lossy && model_.maxControlUnits) {
      if (utf16Units(message.dump(-1, ' ', false, Json::error_handler_t::replace)) >
          *model_.maxControlUnits) {
        ++counters_.tooLong;
        return;
      }
    }
    const int copies = uniform() < model_.duplicate ? 2 : 1;
    if (copies == 2) ++counters_.duplicated;
    for (int c = 0; c < copies; ++c) {
      if (uniform() < model_.drop) {
        ++counters_.dropped;
        continue;
      }
      const int span = std::max(0, model_.maxDelayMs - model_.minDelayMs);
      const auto delay =
          model_.minDelayMs + static_cast<int>(uniform() * static_cast<double>(span + 1));
      std::int64_t at = clock_.monotonicMs() + delay;
      // Reliable kinds keep their order.
      if (!lossy) at = std::max(at, lastReliableAt_[from]);
      if (!lossy) lastReliableAt_[from] = at;
      RawSignal signal{ids_[from], message};
      const int to = 1 - from;
      std::erase_if(timers_, [](const base::TimerHandle& t) { return !t.active(); });
      timers_.push_back(scheduler_.after(base::Millis(at - clock_.monotonicMs()),
                                         [this, to, signal = std::move(signal)] {
                                           ++counters_.delivered;
                                           ends_[to]->incoming_.emit(signal);
                                         }));
    }
  }

  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  LinkModel model_;
  std::uint64_t state_;
  std::string ids_[2];
  std::shared_ptr<End> ends_[2];
  std::int64_t lastReliableAt_[2] = {0, 0};
  bool ready_ = true;
  Counters counters_;
  std::list<base::TimerHandle> timers_;
};

}  // namespace qv::feature::testing
