// A window with a navigator, servers and a few helpers for the sidebar's
// widget tests.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>

#include <coroutine>
#include <memory>

#include "base/ui/navigator.h"
#include "feature_api/ui/web/web_theme.h"
#include "sidebar/sidebar_model.h"

namespace qv::sidebar::testing {

inline void settle(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

inline void saveGrab(QWidget& widget, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screens");
  QDir().mkpath(dir);
  widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline RailServer server(std::string id, std::string name, bool builtIn = false) {
  RailServer s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.builtIn = builtIn;
  return s;
}

// A themed window with a navigator holding one page.
struct Window {
  QWidget window;
  ui::Navigator* nav;
  explicit Window(QSize size = {800, 600}) {
    window.setPalette(web::WebTheme::palette());
    window.setAutoFillBackground(true);
    window.resize(size);
    nav = new ui::Navigator(&window);
    nav->resize(size);
    nav->push(std::make_unique<ui::Route>(
        "main", ui::Route::Kind::page, [](QWidget* parent) { return new QLabel("Home", parent); }));
    window.show();
    settle();
  }
  QWidget* page() const { return nav->top()->view(); }
  template <class T = QWidget>
  T* find(const char* id) const {
    return window.findChild<T*>(QString::fromUtf8(id));
  }
};

// A point a test opens when it likes; `co_await gate.wait()` suspends until
// then. The awaiter refers to the gate, since the coroutine may copy it.
struct Gate {
  bool open = false;
  std::coroutine_handle<> waiter;
  struct Awaiter {
    Gate* gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter = h; }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return {this}; }
  void release() {
    open = true;
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};

}  // namespace qv::sidebar::testing
