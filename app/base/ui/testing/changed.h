// Tables of test cases that each change one thing from a common start.
#pragma once

#include <utility>

namespace qv::ui::tables {

// A case's name and what it draws.
template <class T>
struct Case {
  const char* name;
  T value;
};

// A default T with `change` made to it.
template <class T, class Change>
T changed(Change&& change) {
  T value;
  std::forward<Change>(change)(value);
  return value;
}

}  // namespace qv::ui::tables
