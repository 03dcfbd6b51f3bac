#pragma once
// Diagnostic lines with their secrets removed, for logs that leave the app.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "net/diagnostic_entry.h"

namespace qv::room_media {

// "[<local ISO-8601 time>] <source>: <message>[ <details>]", the message's
// inline secrets and the secret detail entries removed; details are written
// as {key: value, ...}.
std::string toRedactedLine(const app::DiagnosticEntry& entry);

// Every "<secret name>=<value>" or "<secret name>: <value>" (also as a JSON
// member, a bearer credential and the stream token "st" of a query) becomes
// "<name>=[redacted]".
std::string redactInlineSecrets(std::string_view text);

// The details without secret entries, nested values redacted, beyond depth 5
// "[omitted]".
nlohmann::ordered_json redactDetails(const nlohmann::ordered_json& details);

}  // namespace qv::room_media
