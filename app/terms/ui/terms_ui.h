// The terms of use on screen: the gate that shows them until this device
// accepts them, the screen itself, and the two read-only documents.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "base/broadcast.h"
#include "terms/terms_texts.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace qv::ui {
class Navigator;
}

namespace qv::terms {

class TermsStore;

// The sections as titles and paragraphs, the text selectable.
QWidget* sectionsBody(std::span<const TermsSection> sections, QWidget* parent = nullptr);

class TermsOfUseScreen : public QWidget {
 public:
  // `quit` ends the program (an exit that cannot be cancelled).
  TermsOfUseScreen(std::function<void()> accept, std::function<void()> quit,
                   QWidget* parent = nullptr);
  bool reachedEnd() const { return reachedEnd_; }
  bool declined() const { return declined_; }
  QScrollArea* scroll() const { return scroll_; }

 private:
  void measure();
  void setDeclined(bool declined);

  std::function<void()> accept_;
  std::function<void()> quit_;
  QScrollArea* scroll_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* acceptButton_ = nullptr;
  QWidget* document_ = nullptr;
  QWidget* declinedPanel_ = nullptr;
  bool reachedEnd_ = false;
  bool declined_ = false;
};

// Between the window and the application's interface: a blank surface while
// the store loads ("terms-loading"), then the terms in a navigator of its
// own until they are accepted, then the child.
class TermsGate : public QWidget {
 public:
  TermsGate(TermsStore& store, QWidget* child, bool required = true,
            std::function<void()> quit = nullptr, QWidget* parent = nullptr);
  enum class Showing { loading, terms, application };
  Showing showing() const { return showing_; }
  ui::Navigator* navigator() const { return navigator_; }

 private:
  void rebuild();

  TermsStore& store_;
  QPointer<QWidget> child_;
  bool required_;
  std::function<void()> quit_;
  QStackedLayout* stack_;
  QWidget* loading_;
  ui::Navigator* navigator_ = nullptr;
  Showing showing_ = Showing::loading;
  base::Subscription changes_;
};

// The read-only documents, in the nearest navigator of `context`. The
// store, when given, adds the date this device accepted on.
QCoro::Task<> showTermsReadOnly(QWidget* context, const TermsStore* store);
QCoro::Task<> showPrivacyPolicy(QWidget* context);
// The information line of the read-only terms.
QString termsInformationLine(const TermsStore* store);

}  // namespace qv::terms
