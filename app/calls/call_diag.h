// Terse diagnostic lines of friend and group calls: "[call] " + the event
// key + " key=value" pairs, with call ids cut short.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::calls {

using DiagDetails = std::vector<std::pair<std::string, std::optional<std::string>>>;

// "-" for an absent or empty id, else its first 8 characters.
std::string redactCallId(std::optional<std::string_view> id);

// Writes the line to the debug console (rate-limited) and to the sink.
void callDiag(std::string_view event, const DiagDetails& details);

// Process-wide: where call diagnostic lines go besides the console (the
// call diagnostic log); empty at start. Failures of the sink are swallowed.
using CallDiagSink = std::function<void(const std::string& line)>;
void setCallDiagSink(CallDiagSink sink);
bool hasCallDiagSink();

// Process-wide: what the call controller reports its events to, as an
// event key and a details text of blank-separated key=value pairs. Does
// nothing until the application installs a hook (diagDetailsToCallDiag).
using CallDiagHook = std::function<void(std::string_view event, std::string_view details)>;
void setCallDiagHook(CallDiagHook hook);
void diag(std::string_view event, std::string_view details);

// The hook the application installs: the details split at blanks into
// key=value pairs (a piece needs its "=" after its first character).
void diagDetailsToCallDiag(std::string_view event, std::string_view details);

}  // namespace qv::calls
