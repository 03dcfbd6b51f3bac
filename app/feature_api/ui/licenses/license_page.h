// The software licences page: our own list of the packages in the program
// with their licence texts, streamed from the notices among the assets.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListWidget;
class QPlainTextEdit;

namespace qv::licenses {

struct LicenseEntry {
  QStringList packages;
  QString text;  // line breaks kept
  bool operator==(const LicenseEntry&) const = default;
};

inline constexpr const char* kEnginePackageLabel = "Toy engine: ";

// Blocks whose first line names the packages ("a, b") and whose rest is the
// licence; a block without a line break is skipped.
std::vector<LicenseEntry> noticeEntries(const QString& text);
// Blocks of header lines ("package version"), a blank line, the licence;
// each header line names the label + the package once.
std::vector<LicenseEntry> engineEntries(const QString& text);

// One entry at a time from the three assets, read when first asked for.
class LicenseStream {
 public:
  virtual ~LicenseStream() = default;
  virtual std::optional<LicenseEntry> next() = 0;
};
using LicenseCollector = std::function<std::unique_ptr<LicenseStream>()>;

// The process-wide registry the page reads.
class LicenseRegistry {
 public:
  static void addCollector(LicenseCollector collector);
  static std::size_t collectorCount();
  // Every entry of every collector; `keepGoing` false stops early.
  static std::vector<LicenseEntry> collect(const std::function<bool()>& keepGoing = {});
};

// Adds the notices of the program's native libraries, once per process.
void registerQuorvantaLicenses();

// The page: the application name, the packages and their texts.
class LicensePage : public QWidget {
 public:
  explicit LicensePage(QString applicationName, QWidget* parent = nullptr);
  QListWidget* packages() const { return list_; }
  QPlainTextEdit* text() const { return text_; }

 private:
  std::vector<std::pair<QString, QStringList>> byPackage_;
  QListWidget* list_;
  QPlainTextEdit* text_;
};

// Registers the notices and opens the page (named "Hushlantern") in the
// navigator of `context`; completes when it is closed.
QCoro::Task<> showQuorvantaLicensePage(QWidget* context);

}  // namespace qv::licenses
