/*
 * Loads and saves the audio preferences under one store key; a missing entry gives the defaults,
 * and parseAudioPreferencesDocument does the reading.
 */
#include "audio_setup/audio_preferences_repository.h"

#include "persistence/app_persistence.h"

namespace qv::audio_setup {

AudioPreferencesRepository::AudioPreferencesRepository(
    std::shared_ptr<persistence::AppPersistence> store)
    : store_(std::move(store)) {}

QCoro::Task<AudioPreferences> AudioPreferencesRepository::load() {
  // The local copy keeps the store alive through the wait, even if the repository is destroyed
  // meanwhile.
  std::shared_ptr<persistence::AppPersistence> store = store_;
  const std::optional<std::string> text = co_await store->read(kStoreKey);
  if (!text) co_return AudioPreferences{};
  co_return parseAudioPreferencesDocument(*text);
}

QCoro::Task<void> AudioPreferencesRepository::save(AudioPreferences preferences) {
  std::shared_ptr<persistence::AppPersistence> store = store_;
  co_await store->write(kStoreKey, preferences.toJson());
}

}  // namespace qv::audio_setup
