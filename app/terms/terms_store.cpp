/*
 * Keeps one acceptance record in memory and moves it to and from JSON text through two injected
 * coroutines. Loading decodes whatever the reader yields, and accepting encodes a fresh record for
 * the writer. Both update the members before they notify, so a subscriber that queries the store
 * sees the new state.
 */
#include "terms/terms_store.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "terms/iso_time.h"

namespace qv::terms {

std::string TermsAcceptance::encode() const {
  nlohmann::ordered_json doc;
  doc["version"] = version;
  doc["acceptedAt"] = formatIsoUtc(acceptedAtUs);
  // The replace handler turns invalid UTF-8 in the version into U+FFFD, where the default handler
  // would throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<TermsAcceptance> TermsAcceptance::decode(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which the object check below
  // rejects.
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string() || version->get<std::string>().empty()) {
    return std::nullopt;
  }
  // Whatever the member holds, read as text ("null" when it is missing).
  std::string at = "null";
  if (auto it = doc.find("acceptedAt"); it != doc.end()) {
    at = it->is_string() ? it->get<std::string>() : it->dump();
  }
  const auto when = parseIsoTime(at);
  if (!when) return std::nullopt;
  return TermsAcceptance{version->get<std::string>(), *when};
}

TermsStore::TermsStore(Read read, Write write, const base::Clock& clock)
    : read_(std::move(read)), write_(std::move(write)), clock_(clock) {}

QCoro::Task<> TermsStore::load() {
  auto alive = guard_.token();
  std::optional<std::string> text;
  try {
    QCoro::Task<std::optional<std::string>> reading = read_();
    text = co_await std::move(reading);
  } catch (...) {
    text.reset();  // a failed read is no acceptance; the store still loads
  }
  // The store may be destroyed while the read is suspended, so no member is touched before this
  // check.
  if (!alive) co_return;
  acceptance_ = TermsAcceptance::decode(text);
  loaded_ = true;
  changes_.emit();
}

QCoro::Task<> TermsStore::accept() {
  acceptance_ = TermsAcceptance{kTermsVersion, clock_.nowUs()};
  loaded_ = true;
  changes_.emit();
  try {
    QCoro::Task<> writing = write_(acceptance_->encode());
    co_await std::move(writing);
  } catch (...) {
    // The acceptance holds for this run; the next start asks again.
  }
}

}  // namespace qv::terms
