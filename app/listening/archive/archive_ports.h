#pragma once
// What the room archive needs of its neighbours: the recording notices of
// the room, the voice core's archive source, the signed-in identity, and a
// place to deliver an exported file.
#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::listening {

enum class RecordingKind { audio };

// The room's recording notices: a start waits until the room acknowledged
// it (and fails otherwise); a stop releases the notice and never fails.
class RecordingNotices {
 public:
  virtual ~RecordingNotices() = default;
  virtual QCoro::Task<> announceStart(RecordingKind kind) = 0;
  virtual void announceStop(RecordingKind kind) = 0;
};

enum class AudioArchiveSource { ownMic };

// The voice core's choice of what feeds its archive tap.
class ArchiveAudioCore {
 public:
  virtual ~ArchiveAudioCore() = default;
  virtual bool setArchiveSource(AudioArchiveSource source) = 0;
};
using ArchiveAudioCoreProvider = std::function<std::shared_ptr<ArchiveAudioCore>()>;

struct ArchiveIdentity {
  std::string roomId;
  std::string displayName;
};
using ArchiveIdentityProvider = std::function<std::optional<ArchiveIdentity>()>;

// Hands an exported file on; false when the user dismissed it.
class ArchiveExportSink {
 public:
  virtual ~ArchiveExportSink() = default;
  virtual QCoro::Task<bool> deliver(QUrl file) = 0;
};

}  // namespace qv::listening
