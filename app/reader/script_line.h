// A broadcast script line as the reader shows it: markup tags removed, a
// few entities decoded, stage cues ("[pause]", "[inhale]", "[3s]") taken
// out as badges with their places, the words, and the text read to screen
// readers; and its layout for the stage with the badges as inline boxes.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "native_visualizer/sentence_pipeline.h"

namespace qv::reader {

enum class CueType { breath, dialogue, mood, pause };

struct CueBadge {
  CueType type = CueType::mood;
  QString label;  // without brackets, trimmed, as written
  QString icon;

  QString text() const { return icon + QLatin1Char(' ') + label; }
  static CueBadge parse(const QString& token);
  bool operator==(const CueBadge&) const = default;
};

struct ScriptLine {
  QString text;  // the display text
  QStringList words;
  std::vector<CueBadge> badges;
  std::vector<int> badgeOffsets;  // grapheme clusters of the text before each badge
  QString accessibleText;

  static ScriptLine parse(const QString& raw);
  // The words with a letter a-z or a digit once lower-cased.
  std::vector<int> readableWordIds() const;
  bool hasChars() const { return !text.trimmed().isEmpty(); }
};

// Lower case with everything outside a-z and 0-9 removed.
QString normalizedWord(const QString& word);
int graphemeCount(const QString& text);

// A badge's size at a sentence's font size.
struct BadgeSize {
  double width = 0;
  double height = 0;
};
using CueBadgeMeasure = std::function<BadgeSize(const CueBadge& badge, double fontSize)>;

struct ReaderLineLayout {
  visualizer::SentenceLayoutPtr layout;
  std::vector<visualizer::LayoutRect> badgeRects;
};

ReaderLineLayout layoutReaderLine(const ScriptLine& script, double height, double width,
                                  visualizer::SentencePipeline& pipeline,
                                  const CueBadgeMeasure& measure);

}  // namespace qv::reader
