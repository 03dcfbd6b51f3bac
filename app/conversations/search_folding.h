// Matching names regardless of letter case and of the accents of Latin
// letters, for filtering the friends and groups lists.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace qv::conv {

// Lower-cased (full Unicode), then the accented Latin letters and the
// ligatures ß, æ and œ replaced by their plain letters.
QString foldForSearch(const QString& text);

// The items whose folded name contains the trimmed, folded query, in their
// order; every item for an empty query.
template <class T>
std::vector<T> filterByName(const std::vector<T>& items, const QString& query,
                            const std::function<QString(const T&)>& nameOf) {
  const QString folded = foldForSearch(query.trimmed());
  if (folded.isEmpty()) return items;
  std::vector<T> out;
  for (const auto& item : items) {
    if (foldForSearch(nameOf(item)).contains(folded)) out.push_back(item);
  }
  return out;
}

}  // namespace qv::conv
