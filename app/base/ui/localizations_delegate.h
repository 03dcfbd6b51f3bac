// A table of texts a component adds to the application's own: which
// locales it has, how its table is loaded, and where views find it. The
// composition root loads every supported delegate for its locale and
// provides the tables on the root view, so the views below it find them.
#pragma once

#include <QCoroTask>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ui/scope.h"

class QWidget;

namespace qv::ui {

class LocalizationsDelegate {
 public:
  virtual ~LocalizationsDelegate() = default;
  virtual bool isSupported(std::string_view locale) const = 0;
  // Whether tables loaded by `previous` must be loaded again.
  virtual bool shouldReload(const LocalizationsDelegate& previous) const = 0;
  // Loads the table of a supported locale and provides it for the views
  // under `scope`; the result keeps the table alive until withdrawn.
  virtual QCoro::Task<std::shared_ptr<const void>> loadInto(QWidget* scope,
                                                            std::string locale) const = 0;
  virtual void withdraw(QWidget* scope) const = 0;
};

using LocalizationsDelegates = std::vector<std::shared_ptr<const LocalizationsDelegate>>;

// A delegate whose table is a T, found with findScope<T>.
template <class T>
class TypedLocalizationsDelegate : public LocalizationsDelegate {
 public:
  virtual QCoro::Task<std::shared_ptr<const T>> load(std::string locale) const = 0;

  QCoro::Task<std::shared_ptr<const void>> loadInto(QWidget* scope,
                                                    std::string locale) const override {
    QCoro::Task<std::shared_ptr<const T>> loading = load(std::move(locale));
    std::shared_ptr<const T> table = co_await std::move(loading);
    setScope<T>(scope, const_cast<T*>(table.get()));
    co_return std::shared_ptr<const void>(table);
  }
  void withdraw(QWidget* scope) const override { setScope<T>(scope, nullptr); }
};

}  // namespace qv::ui
