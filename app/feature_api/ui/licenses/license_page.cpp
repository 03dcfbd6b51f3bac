/*
 * Turns the bundled notice texts into licence entries and shows them as a list of packages beside
 * the texts of the selected one. A collector in a process-wide list makes an AssetStream;
 * collect() runs the collectors in order and pulls entries one at a time, and the page constructor
 * groups them by package. The constructor reads the registry once, so the collector has to be
 * registered before the page is built; showQuorvantaLicensePage keeps that order.
 */
#include "feature_api/ui/licenses/license_page.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

#include "base/ui/navigator.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::licenses {

namespace {

// The line breaks are part of the separator, so a rule of 80 equals signs splits only where it
// fills its own line.
const QString kSeparator =
    QStringLiteral("\n") + QString(80, QLatin1Char('=')) + QStringLiteral("\n");
const char* const kAssets[] = {":/licenses/native_notices.txt",
                               ":/licenses/native_notices_external.txt",
                               ":/licenses/hapticore_notices.txt"};

// An asset that cannot be opened reads as empty text, which splits into one empty block that both
// parsers reject, so it adds no entries. CRLF becomes LF because the separator and the blank-line
// search match bare line feeds.
QString readAsset(const char* path) {
  QFile file(QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::optional<LicenseEntry> noticeEntry(const QString& block) {
  const qsizetype newline = block.indexOf(QLatin1Char('\n'));
  if (newline < 0) return std::nullopt;
  LicenseEntry e;
  // Empty names are dropped, so "a, ,b" gives a and b. A first line without names still yields an
  // entry, but its package list is empty and the page has no row for it.
  for (const QString& name : block.left(newline).split(QLatin1Char(','))) {
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) e.packages << trimmed;
  }
  e.text = block.mid(newline + 1).trimmed();
  return e;
}

std::optional<LicenseEntry> engineEntry(const QString& block) {
  // The first blank line ends the header; later ones belong to the licence text.
  const qsizetype blank = block.indexOf(QStringLiteral("\n\n"));
  if (blank < 0) return std::nullopt;
  const QString header = block.left(blank);
  LicenseEntry e;
  for (const QString& line : header.split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) continue;
    // The first word is the package and the rest of the line its version. Two versions of one
    // package give one name, so the page does not show the same text twice in its row.
    const QString name =
        QString::fromUtf8(kEnginePackageLabel) + trimmed.section(QLatin1Char(' '), 0, 0);
    if (!e.packages.contains(name)) e.packages << name;
  }
  // The header goes back in front of the licence, so the versions cut from the names can still be
  // read.
  e.text = header + QStringLiteral("\n\n") + block.mid(blank + 2).trimmed();
  return e;
}

// The assets in order, each split only when the stream reaches it.
class AssetStream final : public LicenseStream {
 public:
  // Resumes where the last call stopped. Blocks that do not parse are passed over, and after the
  // last asset file_ stays at the end, so further calls keep returning nothing.
  std::optional<LicenseEntry> next() override {
    while (file_ < std::size(kAssets)) {
      if (!loaded_) {
        blocks_ = readAsset(kAssets[file_]).split(kSeparator);
        block_ = 0;
        loaded_ = true;
      }
      while (block_ < blocks_.size()) {
        // Advancing before the parse means a rejected block is not tried again. The reference
        // holds because blocks_ is replaced only when the next asset loads.
        const QString& block = blocks_[block_++];
        // The third asset holds the toy engine's packages.
        auto e = file_ == 2 ? engineEntry(block) : noticeEntry(block);
        if (e) return e;
      }
      ++file_;
      loaded_ = false;
    }
    return std::nullopt;
  }

 private:
  std::size_t file_ = 0;
  bool loaded_ = false;
  QStringList blocks_;
  qsizetype block_ = 0;
};

// A local static exists from its first use, so a collector added during static initialisation does
// not depend on the order of source files.
std::vector<LicenseCollector>& collectors() {
  static std::vector<LicenseCollector> list;
  return list;
}

}  // namespace

std::vector<LicenseEntry> noticeEntries(const QString& text) {
  std::vector<LicenseEntry> out;
  for (const QString& block : text.split(kSeparator)) {
    if (auto e = noticeEntry(block)) out.push_back(std::move(*e));
  }
  return out;
}

std::vector<LicenseEntry> engineEntries(const QString& text) {
  std::vector<LicenseEntry> out;
  for (const QString& block : text.split(kSeparator)) {
    if (auto e = engineEntry(block)) out.push_back(std::move(*e));
  }
  return out;
}

void LicenseRegistry::addCollector(LicenseCollector collector) {
  collectors().push_back(std::move(collector));
}

std::size_t LicenseRegistry::collectorCount() {
  return collectors().size();
}

std::vector<LicenseEntry> LicenseRegistry::collect(const std::function<bool()>& keepGoing) {
  std::vector<LicenseEntry> out;
  for (const auto& collector : collectors()) {
    std::unique_ptr<LicenseStream> stream = collector();
    // A collector may return a null stream, which adds nothing. keepGoing is asked before each
    // read, and a false returns the entries gathered so far.
    while (stream) {
      if (keepGoing && !keepGoing()) return out;
      auto e = stream->next();
      if (!e) break;
      out.push_back(std::move(*e));
    }
  }
  return out;
}

void registerQuorvantaLicenses() {
  // A second collector would append every text a second time to its package.
  static bool registered = false;
  if (registered) return;
  registered = true;
  LicenseRegistry::addCollector([] { return std::make_unique<AssetStream>(); });
}

LicensePage::LicensePage(QString applicationName, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("license-page"));
  // A plain QWidget subclass paints its style sheet background only with this attribute.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#license-page{background:%1;} QLabel{color:%2;}")
                    .arg(web::css(web::colors::surface), web::css(web::colors::mainText)));
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(applicationName, this);
  title->setObjectName(QStringLiteral("license-app-name"));
  title->setFont(web::WebFonts::font(24, QFont::Bold));
  layout->addWidget(title);
  auto* subtitle = new QLabel(QStringLiteral("Software Licenses"), this);
  layout->addWidget(subtitle);
  auto* row = new QHBoxLayout();
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("license-packages"));
  list_->setMaximumWidth(320);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("license-text"));
  text_->setReadOnly(true);
  row->addWidget(list_);
  row->addWidget(text_, 1);
  layout->addLayout(row, 1);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("license-close"));
  connect(close, &QPushButton::clicked, this, [this] {
    if (auto* nav = ui::Navigator::of(this)) nav->pop();
  });
  layout->addWidget(close, 0, Qt::AlignRight);

  // One row per package, with every text that names it.
  std::map<QString, QStringList> texts;
  // The map sorts by name, so the order of first appearance is kept here for the rows.
  std::vector<QString> order;
  for (const LicenseEntry& e : LicenseRegistry::collect()) {
    for (const QString& p : e.packages) {
      if (!texts.count(p)) order.push_back(p);
      texts[p] << e.text;
    }
  }
  for (const QString& p : order) {
    // Index and list row must stay equal, as the selection handler looks texts up by row.
    byPackage_.emplace_back(p, texts[p]);
    list_->addItem(p);
  }
  // Connected before the first row is selected below, since that selection fills the text pane.
  // The row is -1 when nothing is selected.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0 || row >= static_cast<int>(byPackage_.size())) return;
    text_->setPlainText(byPackage_[row].second.join(
        QStringLiteral("\n\n") + QString(40, QLatin1Char('-')) + QStringLiteral("\n\n")));
  });
  if (!byPackage_.empty()) list_->setCurrentRow(0);
}

QCoro::Task<> showQuorvantaLicensePage(QWidget* context) {
  registerQuorvantaLicenses();
  ui::Navigator* navigator = ui::Navigator::of(context);
  // Without a navigator the task completes at once, though the notices are registered by then.
  if (navigator == nullptr) co_return;
  auto route = std::make_unique<ui::Route>(
      QStringLiteral("licenses"), ui::Route::Kind::page,
      [](QWidget* parent) { return new LicensePage(QStringLiteral("Hushlantern"), parent); });
  QCoro::Task<std::optional<QVariant>> waiting = navigator->pushAndWait(std::move(route));
  co_await std::move(waiting);
}

}  // namespace qv::licenses
