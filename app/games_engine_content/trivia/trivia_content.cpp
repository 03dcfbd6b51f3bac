/*
 * Joins the category packs into one list of questions on first use and returns that same bank
 * afterwards. A category stores its start and length in the list.
 */
#include "games_engine_content/trivia/trivia_content.h"

#include <memory>

#include "games_core/errors.h"
#include "games_engine_content/packs/builtin_packs.h"

namespace qv::games::content {

namespace {

struct CategorySource {
  const char* key;
  const char* name;
  const char* pack;
};

// The order here fixes the bank indices that trivia snapshots store, so reordering makes saved
// matches point at other questions.
constexpr CategorySource kCategories[] = {
    {"science", "Science", "trivia_science"}, {"geography", "Geography", "trivia_geography"},
    {"food", "Food", "trivia_food"},          {"nature", "Nature", "trivia_nature"},
    {"arts", "Arts", "trivia_arts"},
};

std::unique_ptr<TriviaBank> buildBank() {
  auto bank = std::make_unique<TriviaBank>();
  for (const auto& source : kCategories) {
    const ContentPack& pack = builtinPack(source.pack);
    // The start index must be read before this category's questions are appended.
    TriviaCategory category{source.key, source.name, static_cast<int>(bank->questions.size()),
                            static_cast<int>(pack.items().size())};
    for (const auto& item : pack.items()) {
      if (item.options.size() != 4) {
        throw FormatError("trivia item " + item.id + " needs 4 options");
      }
      bank->questions.push_back({source.key, item.text, item.options});
    }
    bank->categories.push_back(std::move(category));
  }
  return bank;
}

}  // namespace

const TriviaBank& triviaBank() {
  // If building throws, this stays empty and the next call tries again.
  static std::unique_ptr<TriviaBank> bank;
  if (!bank) bank = buildBank();
  return *bank;
}

}  // namespace qv::games::content
