// The real conversations service over the conversations client and the fake
// community in virtual time, a window with a navigator, and a block list
// kept on this device.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include <chrono>

#include "base/ui/navigator.h"
#include "conversations/conversations_service.h"
#include "conversations/testing/conv_world.h"
#include "feature_api/ui/web/tests/screens.h"
#include "safety/block_service.h"
#include "safety/safety_api.h"
#include "social/testing/friend_calls_fakes.h"

namespace qv::chats::testing {

using proto::ProtoStr;

// Sets up the stage the friends and group screen tests share. Tests fill the fake community
// through `person()`, then call `start()`, which starts the service, pushes a snapshot and shows
// the window. They then act through a page or `click()`, and read the outcome back by object name
// or from the fake's own records. `pump()` ties these together: changes made through the service,
// the block list or a button reach the widgets once it has run.
inline proto::Friend person(const std::string& id, const std::string& name, uint8_t state = 0,
                            const std::string& conv = "") {
  // A friend (state 0) with no conversation given gets one derived from the id: "ann" becomes
  // "d-ann". Requests (state 1 or 2) keep an empty one.
  return proto::Friend{.userId = ProtoStr::of(id),
                       .name = ProtoStr::of(name),
                       .state = state,
                       .presence = 1,
                       .convId = ProtoStr::of(conv.empty() && state == 0 ? "d-" + id : conv)};
}

struct FriendsRig {
  FriendsRig() {
    w.community.selfId = "me";
    window.resize(640, 720);
    nav = new ui::Navigator(&window);
    nav->resize(640, 720);
    nav->push(std::make_unique<ui::Route>("home", ui::Route::Kind::page, [this](QWidget* p) {
      home = new QLabel("home", p);
      return home;
    }));
  }
  // The navigator and its pages point at the service, so they go first, while it is still alive.
  // Disposal needs `w` to run it, so it happens here and not in a member's destructor.
  ~FriendsRig() {
    window.hide();
    delete nav;
    w.run(service.dispose());
  }
  void start(std::optional<uint16_t> groupLimit = {}) {
    ASSERT_TRUE(w.run(service.start()).value);
    w.community.pushSnapshot(100, groupLimit);
    window.show();
    pump();
  }
  // Several rounds, because an answer can queue Qt events and these can start new requests.
  // processEvents() leaves deferred deletes pending here, so they are sent by hand; otherwise
  // `find()` would still meet widgets already given up with deleteLater().
  void pump(int rounds = 6) {
    for (int i = 0; i < rounds; ++i) {
      w.settle();
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Holds every answer back until the virtual clock moves on by a second.
  void slowAnswers(bool on) {
    using namespace std::chrono_literals;
    if (on) {
      w.port.beforeAnswer = [this]() -> QCoro::Task<> { co_await w.scheduler.delay(1s); };
    } else {
      w.port.beforeAnswer = {};
    }
  }
  template <class T = QWidget>
  T* find(const QString& key) {
    // Searches the whole tree and finds hidden widgets too, so a non-null result does not mean the
    // widget can be seen.
    return window.findChild<T*>(key);
  }
  // Clicks the control under `key` if it is there and enabled.
  bool click(const QString& key) {
    auto* b = find<QAbstractButton>(key);
    if (!b || !b->isEnabled()) return false;
    b->click();
    pump();
    return true;
  }
  int requestsNamed(const char* name) {
    int n = 0;
    for (const auto& r : w.port.requests) n += std::string(r.info().name) == name;
    return n;
  }
  bool enabled(const QString& key) {
    auto* w = find(key);
    return w && w->isEnabled();
  }
  QString text(const QString& key) {
    auto* l = find<QLabel>(key);
    return l ? l->text() : QString();
  }
  void block(const std::string& id, const std::string& name, bool serverRoom = false) {
    w.run(blocks.block(id, name, serverRoom));
    pump();
  }

  conv::testing::ConvWorld w;
  // Members are built in this order: the service refers to parts of `w`, and `blocks` to the store
  // and API above it.
  conv::ConversationsService service{w.cache, *w.client, w.scheduler, w.clock()};
  v2::V2SafetyApi safetyApi{[]() -> v2::V2Port* { return nullptr; }, {}};
  qv::chats::testing::MemoryPlainStore blockStore;
  std::optional<std::string> server;  // the block list's current server
  // `server` is read through the lambda at call time, so a test can switch servers after blocking
  // someone.
  v2::BlockService blocks{safetyApi, blockStore, [this] { return server; }, w.scheduler, w.clock()};
  std::function<bool(const std::string&)> isBlocked = [this](const std::string& id) {
    return blocks.isBlocked(id);
  };
  QWidget window;
  ui::Navigator* nav = nullptr;
  QWidget* home = nullptr;
};

}  // namespace qv::chats::testing
