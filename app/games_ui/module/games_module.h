// The feature module "games": owns the call's games controller, keeps the
// game preferences and personal bests in its module storage and mirrors
// them into the account's synced namespace "games", forwards the host's
// call, participant, consent and application events to the controller,
// offers the call dock and the "Games" settings section through the given
// screens, and tells the user when a call's end cut a running game.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "feature_api/feature_module.h"
#include "games_core/game_definition.h"
#include "games_ui/module/games_screens.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/ui/board/game_view_context.h"

namespace qv::docs {
class AccountDocs;
class DocNamespace;
}  // namespace qv::docs
namespace qv::feature {
class ModuleStorage;
}

namespace qv::games {

// What the module storage holds, each member read on its own.
struct GamesStored {
  bool soundMuted = false;
  std::optional<std::string> style;
  Json bests = Json::object();
  std::optional<std::string> owner;

  static GamesStored parse(const std::optional<std::string>& text);
  std::string toText() const;
};

class GamesModule final : public feature::FeatureModule {
 public:
  static constexpr const char* kId = "games";
  static constexpr const char* kNamespace = "games";
  static constexpr base::Millis kPushDelay{1000};
  static constexpr std::size_t kMaxSyncedKey = 90;
  static constexpr std::int64_t kDailyKeepSeconds = 7776000;  // 90 days
  static constexpr base::Millis kNoticeFirstDelay{350};
  static constexpr base::Millis kNoticeRetryDelay{500};
  static constexpr int kNoticeLastAttempt = 6;  // seven attempts, 0..6
  static constexpr const char* kCallEndedText = "The call ended, so the game ended.";
  static constexpr const char* kCallEndedKey = "games-call-ended-notice";
  static constexpr int kCallEndedMs = 6000;

  struct Options {
    std::vector<GameDefinition> definitions;
    std::vector<SoloGame> solo;
    GameViewBuilders views;
    std::shared_ptr<GamesScreens> screens;
    // The process's when unset.
    feature::LinkStatsHub* linkStats = nullptr;
    feature::BackgroundSuspendGate* suspendGate = nullptr;
    feature::StageCover* stageCover = nullptr;
    stage::StyleSettings* style = nullptr;
    // Silent when unset.
    std::shared_ptr<SystemSounds> systemSounds;
  };

  GamesModule(const base::Clock& clock, base::Scheduler& scheduler, Options options);
  ~GamesModule() override;

  // ---- The feature module.
  std::string id() const override { return kId; }
  std::vector<feature::SignalingKind> signalingKinds() const override;
  QCoro::Task<> onAttach(feature::FeatureHostApi& host) override;
  void onCallStarted(const feature::CallInfo& call) override;
  void onParticipantJoined(const feature::CallInfo& call,
                           const feature::ParticipantRef& participant) override;
  void onParticipantLeft(const feature::ParticipantRef& participant) override;
  void onConsentChanged(const feature::RoomConsentChange& change) override;
  void onCallEnded() override;
  void onAppBackgrounded() override;
  void onAppResumed() override;
  std::vector<feature::CallPanelSlot> callDocks() const override;
  std::vector<feature::SettingsSectionSlot> settingsSections() const override;

  // ---- What the screens read and call.
  GamesController* controller() const noexcept { return controller_.get(); }
  feature::FeatureHostApi* host() const noexcept { return host_; }
  const std::vector<GameDefinition>& definitions() const noexcept { return definitions_; }
  const std::vector<SoloGame>& soloGames() const noexcept { return solo_; }
  const GameViewBuilders& views() const noexcept { return views_; }
  base::ValueNotifier<bool>& collapsed() noexcept { return collapsed_; }
  stage::StyleSettings& style() const noexcept { return style_; }
  bool developerOptions() const;
  void setSoundMuted(bool muted);
  bool openSolo(QWidget* context, const SoloGame& game);
  bool openSelfPlay(QWidget* context, const GameDefinition& definition,
                    std::optional<std::string> variant);

  // ---- For tests.
  const std::optional<std::string>& owner() const noexcept { return owner_; }
  docs::DocNamespace* docsNamespace() const noexcept { return namespace_.get(); }
  // Attachments of the documents that ran to their end.
  int docsAttachments() const noexcept { return docsAttachments_; }
  int noticeAttempts() const noexcept { return noticeAttempts_; }

 private:
  std::unique_ptr<GamesController> makeController();
  void reattachDocs();
  QCoro::Task<> attachDocs(std::uint64_t generation);
  void pruneDaily();
  void importOnce();
  bool applyFromDocs(const std::set<std::string>& keys);
  void onRecord(const std::string& key, std::int64_t value, bool isRecord);
  void persist();
  QCoro::Task<> writeStorage(std::string text);
  void styleChanged();
  void showCallEndedNotice(int attempt);

  const base::Clock& clock_;
  base::Scheduler& scheduler_;
  std::vector<GameDefinition> definitions_;
  std::vector<SoloGame> solo_;
  GameViewBuilders views_;
  std::shared_ptr<GamesScreens> screens_;
  feature::LinkStatsHub& linkStats_;
  feature::BackgroundSuspendGate& suspendGate_;
  feature::StageCover& stageCover_;
  stage::StyleSettings& style_;
  std::shared_ptr<SystemSounds> systemSounds_;
  base::ValueNotifier<bool> collapsed_{true};

  feature::FeatureHostApi* host_ = nullptr;
  std::unique_ptr<feature::ModuleStorage> storage_;
  std::unique_ptr<GamesController> controller_;
  docs::AccountDocs* docs_ = nullptr;
  std::optional<std::string> owner_;
  std::shared_ptr<docs::DocNamespace> namespace_;
  bool applyingDocs_ = false;
  std::uint64_t docsGeneration_ = 0;
  int docsAttachments_ = 0;
  int noticeAttempts_ = 0;
  base::TimerHandle noticeTimer_;
  // A write that starts while another runs waits for it, so the last text
  // is the one that stays.
  bool writing_ = false;
  std::optional<std::string> pendingWrite_;

  base::Subscription styleSub_, controllerSub_, bindingsSub_, changesSub_;
  bool slotsAllowed_ = false;  // what the host last built the slots for
  base::LifetimeGuard guard_;
};

}  // namespace qv::games
