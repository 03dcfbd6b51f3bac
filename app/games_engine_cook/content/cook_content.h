#pragma once
// The process-wide, read-only catalogue of the cook game's content: the
// recipe pack, the built-in levels and a fallback level, parsed and
// validated from the built-in data on first use. A level that fails
// validation is left out and reported as a problem.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/json.h"
#include "games_engine_cook/content/cook_level.h"

namespace qv::games::cook {

using ProblemFn = std::function<void(const std::string&)>;

// One parsed content document.
struct CookContentSet {
  std::shared_ptr<const CookPack> pack;
  std::vector<CookLevel> levels;
  std::optional<CookLevel> fallback;
};

class CookContent {
 public:
  using DiagHook = std::function<void(std::string_view channel, const std::string& text)>;

  // Valid built-in levels in catalogue order.
  static const std::vector<CookLevel>& levels();
  // Throw std::out_of_range when there is no level at all.
  static const CookLevel& first();
  static const CookLevel& fallback();
  // The level with that id, else first().
  static const CookLevel& byId(std::string_view id);
  static const CookLevel& level1();
  static const std::shared_ptr<const CookPack>& pack();
  static const std::vector<std::string>& problems();
  // Installs the diagnostics hook and hands it the problems still pending,
  // oldest first, on the channel "cook.content".
  static void diag(DiagHook hook);
  // One problem of the built-in content, the way the loader reports each:
  // kept in problems() and passed to the hook, or held until one is set.
  static void reportProblem(const std::string& text);

  // The built-in document: {"ingredients", "stations", "recipes", "levels",
  // "fallback"}.
  static const Json& data();
  static std::shared_ptr<const CookPack> parsePack();
  // The pack of a document; a refused recipe goes to problem. Throws
  // CookContentError for a broken ingredient or station table.
  static std::shared_ptr<const CookPack> parsePack(const Json& document, const ProblemFn& problem);
  // Throws CookContentError with the first failing check's message.
  static CookLevel parseLevel(const Json& map, std::shared_ptr<const CookPack> pack);
  // Pack, levels and fallback of a document, problems reported as they
  // are found. Only content errors are caught per level.
  static CookContentSet load(const Json& document, const ProblemFn& problem);
};

// The daily kitchen: one level and seed per date text ("2026-01-05").
struct CookDaily {
  static std::int64_t seedFor(std::string_view day);
  static std::string levelIdFor(std::string_view day);
};

}  // namespace qv::games::cook
