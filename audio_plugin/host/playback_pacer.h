#pragma once

#include <cstdint>

namespace qv::audio {

// The device side that a pacer drives, on the thread that feeds the stream.
class PacedDevice {
 public:
  virtual ~PacedDevice() = default;
  // Frames written to the playback side that the device has not yet played,
  // as far as the device layer knows.
  virtual uint64_t queuedFrames() = 0;
  // Runs the stream callback once, with the input block gathered last or
  // none, and with one block of output for the playback side or none.
  // False when the callback asked to stop.
  virtual bool runBlock(bool withInput, bool withOutput) = 0;
};

// Decides which blocks the stream callback runs so that the playback side
// holds a lead of audio ahead of the device, whatever the pace of the
// capture. The loop that feeds the stream can stall (a loaded machine does
// not run it for tens of milliseconds); the device keeps playing what is
// queued, so the lead is what rides out the stall.
//
// Each captured block runs with its output while the queue is below the
// high mark, else on its own (the capture clock is ahead, or a stall left a
// backlog of capture behind). Whenever the queue is below the lead, output
// blocks run on their own until it is back (the playback clock is ahead, or
// the device played through a stall). So the queue stays between the lead
// and the high mark: latency is bounded and clock drift costs no audio,
// since a block is either rendered and played or never rendered.
//
// The lead starts short. An underrun raises it to cover the longest stall
// of the loop (the time between two of its turns) since the last change; a
// stretch whose longest stall would also fit a lead one block shorter
// lowers it by one.
//
// While the playback side rests (nothing will be played until something
// wakes it), no output is rendered and the device is let run dry: its
// running out is no underrun, and the loop's long sleeps are no stalls.
class PlaybackPacer {
 public:
  struct Limits {
    uint32_t leadBlocks = 3;       // the lead on a quiet machine
    uint32_t mostLeadBlocks = 12;  // underruns raise it up to this
    uint32_t slackBlocks = 2;      // from the lead to the high mark
    int64_t lowerAfterMs = 20000;  // the stretch that may lower it
  };

  PlaybackPacer() = default;
  explicit PlaybackPacer(Limits limits) : limits_(limits) {}

  // A stream starts, with or without a playback side. The lead starts
  // short.
  void start(bool playback, uint32_t blockFrames, uint32_t sampleRate, int64_t nowMs);
  // A whole input block has been gathered. False when the callback stopped.
  bool captured(PacedDevice& device, int64_t nowMs);
  // The playback side may take more.
  bool wanted(PacedDevice& device, int64_t nowMs);
  // The device ran out of audio to play; the loop learns it on its first
  // turn after the stall, before that turn's blocks.
  void underrun(int64_t nowMs);
  // The playback side starts or ends a rest. Ending it, the lead is queued
  // again at the next wanted().
  void rest(bool resting, int64_t nowMs);
  bool resting() const { return resting_; }

  uint32_t leadFrames() const { return leadBlocks_ * blockFrames_; }
  uint32_t highFrames() const { return (leadBlocks_ + limits_.slackBlocks) * blockFrames_; }
  // Blocks run without their output or without capture, since the start.
  uint64_t captureOnlyBlocks() const { return captureOnly_; }
  uint64_t outputOnlyBlocks() const { return outputOnly_; }

 private:
  void turn(int64_t nowMs);
  // The lead that rides out a stall of this length: its blocks and one
  // more for the device's own burst.
  uint32_t blocksFor(int64_t stallMs) const;
  bool topUp(PacedDevice& device);

  Limits limits_;
  bool playback_ = false;
  bool resting_ = false;
  uint32_t blockFrames_ = 480;
  uint32_t sampleRate_ = 48000;
  uint32_t leadBlocks_ = 3;
  int64_t lastTurnMs_ = 0;
  int64_t stretchStartMs_ = 0;
  int64_t longestStallMs_ = 0;  // in the current stretch
  uint64_t captureOnly_ = 0;
  uint64_t outputOnly_ = 0;
};

}  // namespace qv::audio
