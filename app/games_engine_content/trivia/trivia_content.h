#pragma once
// The trivia question bank: five category packs of four-answer questions,
// the first answer correct, concatenated in category order.
#include <string>
#include <vector>

namespace qv::games::content {

struct TriviaCategory {
  std::string key;   // "science", ...
  std::string name;  // "Science", ...
  int first = 0;     // bank index of its first question
  int count = 0;
};

struct TriviaQuestion {
  std::string category;
  std::string question;
  std::vector<std::string> options;  // four; the first is correct
};

struct TriviaBank {
  std::vector<TriviaCategory> categories;
  std::vector<TriviaQuestion> questions;
};

// Built once from the packs, then shared. Throws FormatError ("trivia item
// <id> needs 4 options", or a pack's own error).
const TriviaBank& triviaBank();

}  // namespace qv::games::content
