/*
 * Pairs each word game's id with its board builder and its can-show check, joined by followView in
 * one static map.
 */
#include "games_engine_word/ui/word_view_builders.h"

#include "games_engine_word/ui/hangman_view.h"
#include "games_engine_word/ui/wordrace_view.h"
#include "games_ui/ui/board/following_board.h"

namespace qv::games::word {

const GameViewBuilders& wordViewBuilders() {
  static const GameViewBuilders map = {
      {"wordrace", followView(buildWordraceView, wordraceCanShow)},
      {"hangman", followView(buildHangmanView, hangmanCanShow)},
  };
  return map;
}

}  // namespace qv::games::word
