#include "games_engine_content/content_definitions.h"

#include "games_engine_content/q36/q36_session.h"
#include "games_engine_content/trivia/trivia_session.h"
#include "games_engine_content/values/values_session.h"

namespace qv::games::content {

std::vector<const GameDefinition*> contentDefinitions() {
  return {&q36Definition(), &valuesDefinition(), &triviaDefinition()};
}

}  // namespace qv::games::content
