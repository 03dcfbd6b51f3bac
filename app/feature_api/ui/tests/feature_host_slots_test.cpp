/*
 * Builds a host from two recording modules, one with working builders and one whose builders throw
 * or return null, and checks which widgets come out and which errors are reported. The same host
 * is installed as a scope on the root, so the lookup through the parent chain is tested on a dock
 * that was really built.
 */
#include "feature_api/ui/feature_host_slots.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include <memory>
#include <stdexcept>
#include <vector>

#include "base/callback_error.h"
#include "base/virtual_scheduler.h"
#include "feature_api/testing/recording_module.h"

namespace qv::feature::ui {
namespace {

using testing::HookLog;
using testing::RecordingModule;

// Reads find nothing and writes are dropped, so the host runs without saved state.
class NoStore : public AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<> write(std::string, std::string) override { co_return; }
};

QWidget* label(QWidget* parent, const char* text) {
  return new QLabel(QString::fromUtf8(text), parent);
}

TEST(FeatureHostSlots, BuildsKeyedWidgetsAndSkipsFailingBuilders) {
  base::VirtualScheduler scheduler;
  auto log = std::make_shared<HookLog>();
  auto toys = std::make_shared<RecordingModule>("toys", log);
  auto games = std::make_shared<RecordingModule>("games", log);
  // The dock builder records its context here, which shows both that it ran once and what it was
  // given.
  std::vector<CallPanelContext> seen;
  toys->docks = {
      {"control-dock", 0, [&](QWidget* parent, FeatureHostApi&, const CallPanelContext& c) {
         seen.push_back(c);
         return label(parent, "toys");
       }}};
  games->docks = {{"games-dock", 0,
                   [](QWidget*, FeatureHostApi&, const CallPanelContext&) -> QWidget* {
                     throw std::runtime_error("no board");
                   }},
                  {"empty", 1, [](QWidget*, FeatureHostApi&, const CallPanelContext&) {
                     // Returning null declines the slot without an error, unlike the throw above.
                     return static_cast<QWidget*>(nullptr);
                   }}};
  toys->badges = {
      {"status", [](QWidget* parent, FeatureHostApi&, const ParticipantBadgeContext& c) {
         return label(parent, c.participant.id.c_str());
       }}};
  games->sections = {
      {"games", "Games",
       [](QWidget*, FeatureHostApi&) -> QWidget* { throw std::runtime_error("no settings"); }, 0}};
  std::vector<std::string> reports;
  // Keeps only the place of each error, which names the module at fault.
  base::ScopedCallbackErrorHandler errors(
      [&](std::string_view where, std::string_view) { reports.emplace_back(where); });
  FeatureHost host({toys, games}, std::make_shared<NoStore>(), scheduler.clock());
  // Declared after the host, so the root and the widgets under it are destroyed while the host
  // still exists.
  QWidget root;
  setFeatureHostScope(&root, &host);

  // The two distances differ, so swapping them on the way to the context would fail the checks
  // below.
  const auto docks = buildCallDocks(host, &root, false, 12, 30);
  ASSERT_EQ(docks.size(), 1u);
  EXPECT_EQ(docks[0]->objectName(), "dock-toys-control-dock");
  EXPECT_EQ(docks[0]->parentWidget(), &root);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].topInset, 30);
  EXPECT_EQ(seen[0].hapticSwitchBottom, 12);
  EXPECT_FALSE(seen[0].callPageOnTop);
  // One report for two slots without a dock: the throw is reported and the null is not.
  EXPECT_EQ(reports, (std::vector<std::string>{"quorvanta_app feature module games"}));

  const auto badges = buildParticipantBadges(host, &root, {"p1", "P", false, false});
  ASSERT_EQ(badges.size(), 1u);
  EXPECT_EQ(badges[0]->objectName(), "badge-toys-status");
  EXPECT_TRUE(buildCallToolbarItems(host, &root).empty());

  const auto sections = host.settingsSections();
  ASSERT_EQ(sections.size(), 1u);
  QWidget* body = buildSingleSettingsSection(host, &root, sections[0]);
  ASSERT_NE(body, nullptr);
  // A failed section still gives a widget, so the caller has something to place; the failure shows
  // up as the second report.
  EXPECT_EQ(body->size(), QSize(0, 0));
  EXPECT_EQ(reports.size(), 2u);

  // The scope is two parents up, from the child through the dock to the root.
  auto* child = new QWidget(docks[0]);
  EXPECT_EQ(featureHostOf(child), &host);
  QWidget outside;
  EXPECT_EQ(featureHostOf(&outside), nullptr);
}

}  // namespace
}  // namespace qv::feature::ui
