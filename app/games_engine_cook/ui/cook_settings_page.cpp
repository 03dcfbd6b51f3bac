/*
 * Shows the cook options and key bindings as a scrolling list under a fixed title bar, and changes
 * them through CookSettings. The widgets hold no settings of their own: a handler writes the new
 * value and then calls rebuild, which throws the list away and reads everything back. A key button
 * opens a modal dialog that offers the next key press to CookSettings::bind; the page rebuilds
 * once that dialog has closed, whether or not a key was bound.
 */
#include "games_engine_cook/ui/cook_settings_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "base/ui/navigator.h"
#include "feature_api/ui/web/web_modal.h"
#include "games_art/ui/game_credits_page.h"
#include "games_engine_cook/ui/cook_keyboard.h"
#include "games_engine_cook/ui/cook_widgets.h"

namespace qv::games::cook {

namespace {

QWidget* heading(const QString& text, QWidget* parent) {
  auto* label = cookLabel(text, parent, 15, true, kCookAmber);
  label->setContentsMargins(0, 14, 0, 4);
  return label;
}

// The switch's own bool is ignored: the handler flips the stored value, and `after` then rebuilds
// the list from the store, so the row shows what was really saved.
QWidget* switchRow(const CookOption& option, std::function<void()> after, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 4, 0, 4);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  const QString title = QString::fromUtf8(option.title.data(), option.title.size());
  texts->addWidget(cookLabel(title, row, 15));
  auto* sub = cookLabel(QString::fromUtf8(option.subtitle.data(), option.subtitle.size()), row, 12,
                        false, 0xB3FFFFFF);
  sub->setWordWrap(true);
  texts->addWidget(sub);
  line->addLayout(texts, 1);
  // An owned copy, because the handler below keeps the name for as long as the switch lives.
  const std::string name(option.name);
  const std::string id = "cook-set-" + name;
  line->addWidget(new CookSwitch(
      CookSettings::on(name), title, id.c_str(),
      [name, after = std::move(after)](bool) {
        CookSettings::flip(name);
        after();
      },
      row));
  return row;
}

}  // namespace

// Gives "none" for a slot without a key, and "key" for a key whose label is blank once trimmed, so
// a button is not left without text.
QString CookSettingsPage::keyText(CookAction action, int slot) {
  const std::optional<LogicalKey> key = CookSettings::keyOf(action, slot);
  if (!key) return QStringLiteral("none");
  const QString label = CookKeyboard::label(*key).trimmed();
  return label.isEmpty() ? QStringLiteral("key") : label;
}

CookSettingsPage::CookSettingsPage(QWidget* parent) : QWidget(parent) {
  ui::identify(this, "cook-settings-page");
  setAccessibleName(QStringLiteral("Cook settings"));
  setAttribute(Qt::WA_StyledBackground);
  // The selector goes by object name, so the colour applies to the page and is not inherited by
  // the widgets inside it.
  setStyleSheet(QStringLiteral("#cook-settings-page{background:#2B2A33;}"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(8, 8, 8, 8);
  bar->addWidget(cookIconButton(
      QStringLiteral("\u2190"), QStringLiteral("Back"), "cook-settings-back",
      [this] {
        if (auto* nav = ui::Navigator::of(this)) nav->popIfTopHolds(this);
      },
      this));
  auto* title = cookLabel(QStringLiteral("Cook settings"), this, 20, true);
  ui::identify(title, "cook-settings-title");
  bar->addWidget(title, 1);
  column_->addLayout(bar);
  rebuild();
}

// Replaces only the list; the title bar made in the constructor stays. It is called from handlers
// of controls inside the list as well as from the constructor.
void CookSettingsPage::rebuild() {
  if (list_) {
    // The tapped control may be inside: it goes after its handler.
    list_->hide();
    // Taking the parent away also removes the old list from column_ at once, so it does not share
    // the column with the new one until the deferred delete runs.
    list_->setParent(nullptr);
    list_->deleteLater();
  }
  auto* scroll = new QScrollArea(this);
  ui::identify(scroll, "cook-settings-list");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}"));
  auto* holder = new QWidget(scroll);
  auto* rows = new QVBoxLayout(holder);
  rows->setContentsMargins(20, 8, 20, 20);
  rows->setSpacing(2);
  rows->setAlignment(Qt::AlignTop);
  auto* note = cookLabel(QString::fromUtf8(kCookSettingsNote), holder, 13, false, 0xB3FFFFFF);
  note->setWordWrap(true);
  ui::identify(note, "cook-settings-note");
  rows->addWidget(note);

  const auto again = [this] { rebuild(); };
  // A heading is added whenever the section differs from the option before, so options of one
  // section must stand next to each other or the heading would appear twice.
  std::string_view section;
  for (const CookOption& option : cookOptions()) {
    if (option.section != section) {
      section = option.section;
      rows->addWidget(heading(QString::fromUtf8(section.data(), section.size()), holder));
    }
    rows->addWidget(switchRow(option, again, holder));
    // The touch layout has three values and does not fit a switch row, so it is placed by hand
    // right after the "mouse" option.
    if (option.name == "mouse") {
      auto* row = new QWidget(holder);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 4, 0, 4);
      auto* texts = new QVBoxLayout();
      texts->addWidget(cookLabel(QStringLiteral("Touch layout"), row, 15));
      texts->addWidget(cookLabel(QStringLiteral("Move the stick and buttons to one side."), row, 12,
                                 false, 0xB3FFFFFF));
      line->addLayout(texts, 1);
      // The stored numbers do not follow the order on screen: Left is 1, Both is 0, Right is 2. A
      // tap on Right stores 2, and the rebuilt row selects the segment whose value is 2.
      line->addWidget(new CookSegments(
          {{QStringLiteral("Left"), 1, "cook-hand-left"},
           {QStringLiteral("Both"), 0, "cook-hand-both"},
           {QStringLiteral("Right"), 2, "cook-hand-right"}},
          CookSettings::oneHand(),
          [again](int v) {
            CookSettings::setOneHand(v);
            again();
          },
          row));
      rows->addWidget(row);
    }
  }

  rows->addWidget(heading(QStringLiteral("Keys"), holder));
  for (CookAction action : kCookActions) {
    auto* row = new QWidget(holder);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    const std::string_view label = actionLabel(action);
    line->addWidget(cookLabel(QString::fromUtf8(label.data(), label.size()), row, 14), 1);
    // Each action has two slots, counted from 0 in the ids and from 1 in the spoken name: slot 0
    // is read out as "key 1".
    for (int slot = 0; slot < 2; ++slot) {
      const std::string id =
          "cook-key-" + std::string(actionName(action)) + "-" + std::to_string(slot);
      auto* button = cookButton(
          keyText(action, slot), id.c_str(), [this, action, slot] { rebind(action, slot); }, row,
          false);
      button->setMinimumWidth(110);
      button->setAccessibleName(QString::fromUtf8(label.data(), label.size()) +
                                QStringLiteral(", key %1: ").arg(slot + 1) + keyText(action, slot));
      line->addWidget(button);
    }
    rows->addWidget(row);
  }
  auto* reset = new QPushButton(QStringLiteral("Reset keys"), holder);
  ui::identify(reset, "cook-reset-keys");
  reset->setAccessibleName(QStringLiteral("Reset keys"));
  // Without a focus policy a click leaves the keyboard focus where it was.
  reset->setFocusPolicy(Qt::NoFocus);
  reset->setStyleSheet(
      QStringLiteral("QPushButton{color:#FFE082;background:transparent;border:none;"
                     "text-align:left;padding:8px 0;}"));
  connect(reset, &QPushButton::clicked, this, [this] {
    CookSettings::resetKeys();
    rebuild();
  });
  rows->addWidget(reset, 0, Qt::AlignLeft);

  rows->addWidget(heading(QStringLiteral("About"), holder));
  auto* credits = new QPushButton(holder);
  ui::identify(credits, "cook-credits");
  credits->setAccessibleName(QStringLiteral("Game credits"));
  credits->setFocusPolicy(Qt::NoFocus);
  credits->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
  auto* creditLine = new QHBoxLayout(credits);
  auto* creditTexts = new QVBoxLayout();
  creditTexts->addWidget(cookLabel(QStringLiteral("Game credits"), credits, 15));
  creditTexts->addWidget(cookLabel(QStringLiteral("Cook art and sound are drawn and made in code."),
                                   credits, 12, false, 0xB3FFFFFF));
  creditLine->addLayout(creditTexts, 1);
  creditLine->addWidget(cookLabel(QStringLiteral("\u203A"), credits, 22));
  // A push button sizes itself by its own text and icon, not by a layout inside it, so the two
  // lines of labels need this height set by hand.
  credits->setMinimumHeight(48);
  connect(credits, &QPushButton::clicked, this,
          [this] { base::runDetached(games_art::showGameCreditsPage(this), "cook credits"); });
  rows->addWidget(credits);

  scroll->setWidget(holder);
  list_ = scroll;
  column_->addWidget(scroll, 1);
  // A widget made under a parent that is already visible starts hidden, which is the case on each
  // later rebuild.
  scroll->show();
}

void CookSettingsPage::rebind(CookAction action, int slot) {
  // The page may be gone by the time the dialog closes; the token tells, and is checked before the
  // page is touched.
  const base::LifetimeToken alive = guard_.token();
  // Everything goes in as a parameter and nothing is captured: a coroutine's frame keeps its
  // parameters, while captures would live in the lambda, which ends when rebind returns.
  auto run = [](CookSettingsPage* page, base::LifetimeToken alive, CookAction action,
                int slot) -> QCoro::Task<> {
    co_await web::showWebModal(
        page,
        [action, slot](QWidget* parent) { return new CookRebindDialog(action, slot, parent); },
        true, 420, false);
    // Closed by a key, by "Cancel" or beside it: the buttons show what is bound now.
    if (alive) page->rebuild();
  };
  base::runDetached(run(this, alive, action, slot), "cook rebind");
}

CookRebindDialog::CookRebindDialog(CookAction action, int slot, QWidget* parent)
    : QWidget(parent), action_(action), slot_(slot) {
  ui::identify(this, "cook-rebind");
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  const std::string_view label = actionLabel(action);
  auto* title = cookLabel(QString::fromUtf8(label.data(), label.size()), this, 20, true);
  ui::identify(title, "cook-rebind-title");
  column->addWidget(title);
  message_ = cookLabel(QStringLiteral("Press the key you want."), this, 15);
  ui::identify(message_, "cook-rebind-message");
  message_->setWordWrap(true);
  column->addWidget(message_);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  // Closes without calling bind, so the slot keeps its key.
  row->addWidget(cookButton(
      QStringLiteral("Cancel"), "cook-rebind-cancel", [this] { web::closeWebModal(this); }, this,
      false));
  column->addLayout(row);
}

// Keys are taken here and not in keyPressEvent because QWidget::event uses Tab and Backtab to move
// the focus first; this way they can be bound too.
bool CookRebindDialog::event(QEvent* e) {
  switch (e->type()) {
    // Accepting the override makes Qt deliver the key as a plain press, which then reaches the
    // case below, and not as a shortcut.
    case QEvent::ShortcutOverride:
      // Every key is ours, shortcuts included.
      e->accept();
      return true;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(e);
      e->accept();
      // A key that is held down counts once, so a refused key is not tried again with every
      // repeat.
      if (key->isAutoRepeat()) return true;
      // bind returns the reason for a refusal, or nothing when the key was stored. After a refusal
      // the dialog stays open with that reason and waits for another key.
      const std::optional<std::string> refused =
          CookSettings::bind(action_, slot_, CookKeyboard::logicalKey(*key));
      if (!refused) {
        web::closeWebModal(this);
      } else {
        message_->setText(QString::fromStdString(*refused));
        message_->setAccessibleName(message_->text());
        ui::announce(message_, message_->text());
      }
      return true;
    }
    // An ignored key event would travel on to the parent widget.
    case QEvent::KeyRelease:
      e->accept();
      return true;
    default:
      return QWidget::event(e);
  }
}

std::unique_ptr<ui::Route> cookSettingsRoute() {
  return std::make_unique<ui::Route>(QStringLiteral("cook:settings"), ui::Route::Kind::page,
                                     [](QWidget* parent) { return new CookSettingsPage(parent); });
}

}  // namespace qv::games::cook
