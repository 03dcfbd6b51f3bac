#pragma once
// A peer link's audio sends and their tick numbering, shared by the link's
// main loop and a call's media thread. Every method may be called from any
// thread: one mutex orders the sends, so the ticks both threads hand out
// rise as they would from one. The main loop attaches the connection once
// it exists and detaches it before the connection is disposed or
// destroyed; after detach() returns no send touches it. The gate is the
// main loop's word that the link is ready: sends from another thread go
// out only while it is open, the link's own sends check readiness
// themselves.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace qv::base {
class Clock;
}

namespace qv::room_media {

class LeanLinkConnection;

enum class LeanRangeSend { sent, refused, closed };

// One peer's audio send as a call's media thread uses it; thread-safe.
class LeanRangeTarget {
 public:
  virtual ~LeanRangeTarget() = default;
  // Closed while the link is not ready; refused when the connection would
  // not take it. Never throws.
  virtual LeanRangeSend sendGatedRange(std::span<const std::uint8_t> bytes, int frameMs,
                                       std::size_t length, std::size_t offset, bool voiced,
                                       std::int64_t frameNumber) = 0;
};

class LeanLinkSender final : public LeanRangeTarget {
 public:
  static constexpr std::int64_t kMaxTickJump = 16384;

  // The clock must be readable from the threads that send.
  explicit LeanLinkSender(const base::Clock& clock) : clock_(clock) {}

  void attach(LeanLinkConnection* connection);
  // Also closes the gate.
  void detach();
  void setOpen(bool open);
  bool open() const;

  // The link's own sends; throw what the connection throws other than
  // lean::LeanException, which is a false.
  bool sendFrame(int frameMs, std::span<const std::uint8_t> payload, bool voiced,
                 std::optional<std::int64_t> frameNumber);
  bool sendRange(std::span<const std::uint8_t> bytes, int frameMs, std::size_t length,
                 std::size_t offset, bool voiced, std::int64_t frameNumber);
  // An empty unnumbered frame when nothing went out for `quietMs`.
  void keepAlive(std::int64_t quietMs);

  LeanRangeSend sendGatedRange(std::span<const std::uint8_t> bytes, int frameMs, std::size_t length,
                               std::size_t offset, bool voiced, std::int64_t frameNumber) override;

 private:
  template <class Send>
  bool sendLocked(int frameMs, std::optional<std::int64_t> frameNumber, const Send& send);
  bool frameLocked(std::span<const std::uint8_t> payload, int frameMs, bool voiced,
                   std::optional<std::int64_t> frameNumber);
  bool rangeLocked(std::span<const std::uint8_t> bytes, int frameMs, std::size_t length,
                   std::size_t offset, bool voiced, std::int64_t frameNumber);
  std::int64_t elapsedMs();
  std::int64_t nextTick(std::optional<std::int64_t> frameNumber);

  const base::Clock& clock_;
  mutable std::mutex mutex_;
  LeanLinkConnection* connection_ = nullptr;
  bool open_ = false;
  std::int64_t lastTick_ = -1;
  std::optional<std::int64_t> tickOffset_;
  std::int64_t lastNumberedTick_ = -1;
  std::int64_t lastNumberedElapsed_ = 0;
  std::optional<std::int64_t> lastSendElapsed_;
  std::int64_t elapsed_ = 0;
  std::optional<std::int64_t> lastMono_;
};

}  // namespace qv::room_media
