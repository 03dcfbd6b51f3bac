/*
 * Builds the root widget, a bold title above a main area that takes the remaining height, and then
 * the state object that works on both.
 */
#include "main/quorvanta_app.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

#include "main/state/quorvanta_app_state.h"

namespace qv::app {

QuorvantaApp::QuorvantaApp(QuorvantaAppProps props, engine::AppHost& host, QWidget* parent)
    : QWidget(parent), props_(std::move(props)), host_(host) {
  setObjectName(QStringLiteral("quorvantaApp"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* title = new QLabel(this);
  title->setObjectName(QStringLiteral("title"));
  title->setTextFormat(Qt::PlainText);
  title->setText(QString::fromUtf8(kAppTitle));
  title->setContentsMargins(16, 12, 16, 12);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setBold(true);
  title->setFont(font);
  layout->addWidget(title);

  mainArea_ = new QWidget(this);
  mainArea_->setObjectName(QStringLiteral("mainArea"));
  layout->addWidget(mainArea_, 1);

  // Made last, when the layout and main area it works on exist; making it does not start it.
  state_ = std::make_unique<QuorvantaAppState>(*this);
}

QuorvantaApp::~QuorvantaApp() {
  // The services go before the widgets they may still be showing in.
  state_->dispose();
  // The state refers to this view, so it goes while the view's members still live.
  state_.reset();
}

}  // namespace qv::app
