/*
 * Builds the English sentences that take arguments and chooses the texts object for a locale. The
 * sentence methods keep no state: they join fixed pieces with the arguments exactly as given,
 * without escaping or shortening. A lookup first reduces the locale to a canonical language code,
 * then either creates the English texts or throws. Code that has no texts object of its own gets
 * one shared English instance from l10n.
 */
#include "localization/quorvanta_app_localizations.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace qv::app {

namespace {

// The views are copied into the result before the call returns, so pieces may point into
// temporaries of the calling expression.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

// Deprecated language subtags of the IANA language subtag registry and the
// codes that replace them, sorted by the deprecated code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 78> kDeprecatedLanguages = {{
    {"aam", "aas"}, {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"},
    {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"},
    {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"},
    {"guv", "duz"}, {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"in", "id"},   {"iw", "he"},
    {"jeg", "oyb"}, {"ji", "yi"},   {"jw", "jv"},   {"kgc", "tdf"}, {"kgh", "kml"}, {"koj", "kwv"},
    {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"}, {"kzj", "dtp"},
    {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mo", "ro"},   {"mst", "mry"},
    {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"},
    {"oun", "vaj"}, {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"},
    {"pry", "prt"}, {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
    {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"},
    {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"}, {"xia", "acn"}, {"xkh", "waw"},
    {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
}};

}  // namespace

std::string QuorvantaAppLocalizationsEn::addServerDialogRemove(std::string_view serverName) const {
  return cat({"Remove ", serverName, "?"});
}
// The name opens the sentence and keeps its own case, so a lower-case name gives a lower-case
// start.
std::string QuorvantaAppLocalizationsEn::addServerDialogIsAlreadyInYourServers(
    std::string_view serverName) const {
  return cat({serverName, " is already in your servers."});
}
std::string QuorvantaAppLocalizationsEn::addServerDialogHost(std::string_view host) const {
  return cat({"Host: ", host});
}
std::string QuorvantaAppLocalizationsEn::addServerDialogAddServer(
    std::string_view serverName) const {
  return cat({"Add server ", serverName, "?"});
}
// Quotes surround the name and brackets the host: "Den" and "example" give: This invite is for
// "Den" (example).
std::string QuorvantaAppLocalizationsEn::addServerDialogThisInviteIsFor(
    std::string_view serverName, std::string_view host) const {
  return cat({"This invite is for \"", serverName, "\" (", host, ")."});
}
// The reason ends the sentence and no full stop is added after it, so its own punctuation is what
// the user sees.
std::string QuorvantaAppLocalizationsEn::memberStorageFailed(std::string_view reason) const {
  return cat({"Could not save the sign-in on this device: ", reason});
}
std::string QuorvantaAppLocalizationsEn::blockFailed(std::string_view name) const {
  return cat({"Could not block ", name, ". Try again."});
}
// Unlike personBlocked, this tells the user that the block holds on this device only until it can
// be synced.
std::string QuorvantaAppLocalizationsEn::personBlockedLocally(std::string_view name) const {
  return cat(
      {name, " is blocked on this device. It will be synced when the server can be reached."});
}
std::string QuorvantaAppLocalizationsEn::personBlocked(std::string_view name) const {
  return cat({name, " is blocked."});
}
// Same words as blockPerson plus a question mark; a change of wording belongs in both.
std::string QuorvantaAppLocalizationsEn::blockConfirmTitle(std::string_view name) const {
  return cat({"Block ", name, "?"});
}
std::string QuorvantaAppLocalizationsEn::blockPerson(std::string_view name) const {
  return cat({"Block ", name});
}
std::string QuorvantaAppLocalizationsEn::reportOrBlockLabel(std::string_view name) const {
  return cat({"Report or block ", name});
}
std::string QuorvantaAppLocalizationsEn::messageFromPerson(std::string_view name) const {
  return cat({"Message from ", name});
}
std::string QuorvantaAppLocalizationsEn::callElsewhereDirect(std::string_view friendName) const {
  return cat({"Your call with ", friendName, " is running on another device"});
}
std::string QuorvantaAppLocalizationsEn::callElsewhereGroup(std::string_view groupName) const {
  return cat({"The call in ", groupName, " is running on another device"});
}
// The short unit needs no singular form: 1 gives "1s behind live" and 90 gives "90s behind live",
// not minutes.
std::string QuorvantaAppLocalizationsEn::timeshiftSecondsBehindLive(std::int64_t seconds) const {
  return std::to_string(seconds) + "s behind live";
}
// The leading space separates the name from whatever is placed before it, so trimming the result
// would join the two.
std::string QuorvantaAppLocalizationsEn::participantsListText(std::string_view name) const {
  return cat({" ", name});
}
std::string QuorvantaAppLocalizationsEn::audioQualityActive(std::string_view tier) const {
  return cat({"Audio quality: ", tier});
}
std::string QuorvantaAppLocalizationsEn::settingsVisualizerFrameRate(std::string_view label) const {
  return cat({"Visualizer frame rate: ", label});
}
std::string QuorvantaAppLocalizationsEn::serverWiringConnectedToLocalTestServer2(
    std::string_view serverName) const {
  return cat({"Connected to local test server ", serverName});
}
// The space comes after the word here, so results can be strung together; the last one keeps its
// space as well.
std::string QuorvantaAppLocalizationsEn::readerOverlayText(std::string_view word) const {
  return cat({word, " "});
}
std::string QuorvantaAppLocalizationsEn::chatMessagesLastRemoved(std::string_view when) const {
  return cat({"Messages last removed ", when});
}
// Only 1 takes the singular; 0 gives "0 new notifications".
std::string QuorvantaAppLocalizationsEn::railNewNotifications(std::int64_t count) const {
  if (count == 1) return "1 new notification";
  return std::to_string(count) + " new notifications";
}
// Digits are written without grouping, so 1000 gives "1000 Hz".
std::string QuorvantaAppLocalizationsEn::driveModeValueHz(std::int64_t value) const {
  return std::to_string(value) + " Hz";
}
std::string QuorvantaAppLocalizationsEn::driveModeValueMs(std::int64_t value) const {
  return std::to_string(value) + " ms";
}
// A negative value keeps its minus, as in "-6 dB", while a positive one gets no plus sign.
std::string QuorvantaAppLocalizationsEn::driveModeValueDb(std::int64_t value) const {
  return std::to_string(value) + " dB";
}

// The lookup passes the reduced code, so a request for "de_DE" is reported as "de".
UnsupportedLocaleError::UnsupportedLocaleError(const std::string& language)
    : std::invalid_argument("No texts for the locale \"" + language +
                            "\"; the application has English texts only.") {}

std::string canonicalLanguageCode(std::string_view locale) {
  // Without a separator the position is npos and substr takes the whole string; "en_GB" is cut at
  // 2 to "en", and an empty locale stays empty.
  const auto end = locale.find_first_of("-_");
  std::string code(locale.substr(0, end));
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The binary search relies on the table's order and on the code already being lower case; an
  // entry out of order could be missed.
  auto it = std::lower_bound(kDeprecatedLanguages.begin(), kDeprecatedLanguages.end(), code,
                             [](const auto& e, const std::string& c) { return e.first < c; });
  // The search gives the first entry not below the code, which need not be a match: "ix" lands on
  // "jeg" and is returned unchanged.
  if (it != kDeprecatedLanguages.end() && it->first == code) return std::string(it->second);
  return code;
}

std::unique_ptr<QuorvantaAppLocalizations> lookupQuorvantaAppLocalizations(
    std::string_view locale) {
  const std::string language = canonicalLanguageCode(locale);
  // The comparison is exact, so "EN-us" passes as "en" but "eng" throws. The object is named "en"
  // whatever region was asked for.
  if (language == "en") return std::make_unique<QuorvantaAppLocalizationsEn>("en");
  throw UnsupportedLocaleError(language);
}

const QuorvantaAppLocalizations& QuorvantaL10n::l10n(const QuorvantaAppLocalizations* scoped) {
  if (scoped) return *scoped;
  // Created on the first call without a scope and kept until the program ends, so the returned
  // reference stays valid for callers that hold it.
  static const QuorvantaAppLocalizationsEn english("en");
  return english;
}

}  // namespace qv::app
