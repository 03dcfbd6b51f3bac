// The games screens the module shows in its slots and pages, built by
// whoever composes the product: the call dock, the "Games" settings
// section, the solo and self-play pages, the call-ended notice and the
// loading of the game art. Declared without the widget library, so the
// module's own logic stays below it.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>

#include "feature_api/slots.h"

class QWidget;

namespace qv::games {

class GamesController;
class GamesModule;
struct SoloGame;

class GamesScreens {
 public:
  virtual ~GamesScreens() = default;
  // Each returns a new widget under parent, or null for none.
  virtual QWidget* callDock(QWidget* parent, GamesModule& module,
                            const feature::CallPanelContext& context) = 0;
  virtual QWidget* settingsSection(QWidget* parent, GamesModule& module) = 0;
  // Push a page on the navigator of `context`; false without one.
  virtual bool openSolo(QWidget* context, const SoloGame& game) = 0;
  virtual bool openSelfPlay(QWidget* context, GamesModule& module,
                            std::unique_ptr<GamesController> controller) = 0;
  // Whether `context` still stands in a shown window.
  virtual bool mounted(QWidget* context) const = 0;
  // False when no messenger is found above `context`.
  virtual bool showCallEndedNotice(QWidget* context) = 0;
  virtual QCoro::Task<> loadArt() = 0;
};

}  // namespace qv::games
