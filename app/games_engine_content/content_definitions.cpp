/*
 * Gathers the definitions of the eight conversation games into one list, each taken from its own
 * session module.
 */
#include "games_engine_content/content_definitions.h"

#include "games_engine_content/compliments/compliments_session.h"
#include "games_engine_content/knowme/knowme_session.h"
#include "games_engine_content/q36/q36_session.h"
#include "games_engine_content/storyswap/storyswap_session.h"
#include "games_engine_content/trivia/trivia_session.h"
#include "games_engine_content/twotruths/twotruths_session.h"
#include "games_engine_content/values/values_session.h"
#include "games_engine_content/wyr/wyr_session.h"

namespace qv::games::content {

// The list is built anew on each call and holds plain pointers: the caller owns the vector but not
// the definitions.
std::vector<const GameDefinition*> contentDefinitions() {
  return {&q36Definition(),       &knowmeDefinition(),      &wyrDefinition(),
          &twotruthsDefinition(), &complimentsDefinition(), &valuesDefinition(),
          &storyswapDefinition(), &triviaDefinition()};
}

}  // namespace qv::games::content
