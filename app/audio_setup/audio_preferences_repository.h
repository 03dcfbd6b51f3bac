#pragma once
// The audio preferences document in the plain store.
#include <QCoroTask>

#include <memory>

#include "audio_setup/audio_preferences.h"

namespace qv::persistence {
class AppPersistence;
}

namespace qv::audio_setup {

class AudioPreferencesRepository {
 public:
  static constexpr const char* kStoreKey = "audio.preferences.v1";

  explicit AudioPreferencesRepository(std::shared_ptr<persistence::AppPersistence> store);

  // The defaults when nothing is stored; FormatError(kPreferencesInvalid)
  // for a document that cannot be read. Store errors reach the caller.
  QCoro::Task<AudioPreferences> load();
  QCoro::Task<void> save(AudioPreferences preferences);

 private:
  std::shared_ptr<persistence::AppPersistence> store_;
};

}  // namespace qv::audio_setup
