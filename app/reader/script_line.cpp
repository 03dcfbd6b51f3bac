/*
 * Turns one raw script string into display text, words and cue badges, then lays that text out
 * with the badges as boxes. ScriptLine::parse cleans the string first and walks it run by run,
 * handing bracketed runs to CueBadge::parse; layoutReaderLine later passes the result to the
 * sentence pipeline. Both count places in grapheme clusters through graphemeCount, so an offset
 * stored while parsing goes unchanged into the layout as a box position.
 */
#include "reader/script_line.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace qv::reader {

namespace {

QString decodeEntities(QString s) {
  // The ampersand last, so "&amp;lt;" ends as "&lt;".
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&nbsp;", " "},  {"&lt;", "<"},  {"&gt;", ">"},
      {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"},
  };
  for (const auto& [from, to] : kEntities) {
    s.replace(QString::fromLatin1(from), QString::fromLatin1(to));
  }
  return s;
}

}  // namespace

int graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (finder.toNextBoundary() != -1) {
    if (finder.position() > 0) ++n;
  }
  return n;
}

// A word without a-z or 0-9, such as "&" or one in Cyrillic, comes out empty, and readableWordIds
// leaves it out; "Hello," gives "hello".
QString normalizedWord(const QString& word) {
  QString out;
  for (const QChar c : word.toLower()) {
    if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
        (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
      out += c;
    }
  }
  return out;
}

CueBadge CueBadge::parse(const QString& token) {
  static const QRegularExpression kBrackets(QStringLiteral("^\\[|\\]$"));
  static const QRegularExpression kSeconds(QStringLiteral("\\d+(\\.\\d+)?\\s*(s|sec|seconds)"));
  CueBadge badge;
  badge.label = QString(token).remove(kBrackets).trimmed();
  const QString l = badge.label.toLower();
  // The order of the tests decides: "[wait3s]" is dialogue although it also fits kSeconds. That
  // pattern is not anchored, so a number followed by an s anywhere makes a pause, as in
  // "[take5steps]".
  if (l.startsWith(QLatin1String("wait")) || l.contains(QLatin1String("response")) ||
      l.contains(QLatin1String("partner")) || l.contains(QLatin1String("speaker"))) {
    badge.type = CueType::dialogue;
  } else if (l.startsWith(QLatin1String("pause")) || l.startsWith(QLatin1String("beat")) ||
             kSeconds.match(l).hasMatch()) {
    badge.type = CueType::pause;
  } else if (l.contains(QLatin1String("breath")) || l.contains(QLatin1String("gasp")) ||
             l.contains(QLatin1String("inhale")) || l.contains(QLatin1String("exhale"))) {
    badge.type = CueType::breath;
  } else {
    badge.type = CueType::mood;
  }
  switch (badge.type) {
    case CueType::dialogue:
      badge.icon = QString::fromUtf8("\u23F3");
      break;
    case CueType::pause:
      badge.icon = QString::fromUtf8("\u23F1\uFE0F");
      break;
    case CueType::breath:
      badge.icon = QString::fromUtf8("\U0001F4A8");
      break;
    case CueType::mood:
      badge.icon = QString::fromUtf8("\U0001F3AD");
      break;
  }
  return badge;
}

ScriptLine ScriptLine::parse(const QString& raw) {
  static const QRegularExpression kTags(QStringLiteral("<[^>]*>"));
  static const QRegularExpression kRuns(QStringLiteral("\\s+|\\S+"));
  // Tags go before entities are decoded, so an escaped "&lt;b&gt;" survives as text and is not
  // removed as a tag.
  const QString decoded = decodeEntities(QString(raw).remove(kTags));
  ScriptLine line;
  int offset = 0;
  auto it = kRuns.globalMatch(decoded);
  while (it.hasNext()) {
    const QString run = it.next().captured(0);
    // A cue must fill its whole run: "[pause]," with a comma stays a word, and "[a][b]" is one
    // badge labelled "a][b".
    if (run.startsWith(QLatin1Char('[')) && run.endsWith(QLatin1Char(']'))) {
      line.badges.push_back(CueBadge::parse(run));
      line.badgeOffsets.push_back(offset);
      line.accessibleText += line.badges.back().text();
      continue;
    }
    line.text += run;
    line.accessibleText += run;
    if (!run.trimmed().isEmpty()) line.words.push_back(run);
    // Badge runs never get here, so they take no place in the text: in "Hold [pause] on" the
    // badge's offset is 4 + 1 = 5.
    offset += graphemeCount(run);
  }
  return line;
}

std::vector<int> ScriptLine::readableWordIds() const {
  std::vector<int> ids;
  for (int i = 0; i < words.size(); ++i) {
    if (!normalizedWord(words[i]).isEmpty()) ids.push_back(i);
  }
  return ids;
}

ReaderLineLayout layoutReaderLine(const ScriptLine& script, double height, double width,
                                  visualizer::SentencePipeline& pipeline,
                                  const CueBadgeMeasure& measure) {
  std::vector<visualizer::SentenceInlineBox> boxes;
  const int end = graphemeCount(script.text);
  for (std::size_t i = 0; i < script.badges.size(); ++i) {
    const CueBadge badge = script.badges[i];
    const int at = i < script.badgeOffsets.size() ? script.badgeOffsets[i] : end;
    boxes.push_back({at, [badge, measure](double s) {
                       const BadgeSize size = measure ? measure(badge, s) : BadgeSize{};
                       // The middle value is the margin, 0.165 of the font size: 16.5 at size 100.
                       return visualizer::InlineBoxMetrics{size.height, 0.55 * 0.3 * s, size.width};
                     }});
  }
  ReaderLineLayout out;
  out.layout = pipeline.layoutSentence(script.text.toStdString(), boxes, height, width);
  if (out.layout) out.badgeRects = out.layout->boxRects;
  return out;
}

}  // namespace qv::reader
