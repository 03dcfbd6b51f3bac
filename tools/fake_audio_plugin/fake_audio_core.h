#pragma once
// The fake plug-in's core mode: the real voice core of a built plug-in
// library, run by its in-process host on the test's main loop.
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace qv::tools {

class FakeAudioCore {
 public:
  // None when the library or one of its exports is missing.
  static std::unique_ptr<FakeAudioCore> open(const std::string& path);
  ~FakeAudioCore();

  // A valid fitted profile map for the fake without a core.
  static engine::EncodableMap sampleProfile();

  bool startCapture(bool muted);
  void stopCapture();
  void setMuted(bool muted);
  bool beginRoomTone();
  bool commitRoomTone();
  void discardRoomTone();
  bool beginTake(int index);
  std::uint32_t takeFrames();
  bool startFit();
  std::int32_t fitStatus();
  std::optional<engine::EncodableMap> profile();
  bool setRefine(double trim, double assist, double loud, double clarity, double noise);
  // The arguments of setVoiceDspProfile.
  bool setProfile(const engine::EncodableMap& args);

 private:
  struct Exports;
  explicit FakeAudioCore(std::unique_ptr<Exports> exports);
  void pump();
  void pushFrame(int take);

  std::unique_ptr<Exports> x_;
  QTimer timer_;
  bool running_ = false;
  int take_ = -1;                   // the take being pushed
  std::int64_t takeRemaining_ = 0;  // frames of it still to push
  std::int64_t position_ = 0;       // sample clock of the generated signals
  std::uint32_t seed_ = 12345;
  double hissState_ = 0;
  std::vector<std::int16_t> frame_;
};

}  // namespace qv::tools
