/*
 * Builds the two kinds of channel error through named factories, each composing the what() text
 * and handing it to the private constructor beside the separate fields.
 */
#include "base/platform_channel_error.h"

namespace qv::base {

PlatformChannelError::PlatformChannelError(Kind kind, std::string code, std::string message,
                                           const std::string& text)
    : std::runtime_error(text), kind_(kind), code_(std::move(code)), message_(std::move(message)) {}

PlatformChannelError PlatformChannelError::answered(std::string code, std::string message) {
  // Composed before the return moves code and message away, which could leave them empty.
  const std::string text = "PlatformException(" + code + ", " + message + ")";
  return {Kind::error, std::move(code), std::move(message), text};
}

PlatformChannelError PlatformChannelError::missingPlugin(const std::string& channel,
                                                         const std::string& method) {
  // Code and message stay empty here; the channel and method appear only in the text.
  return {Kind::missingPlugin,
          {},
          {},
          "MissingPluginException(No implementation found for method " + method + " on channel " +
              channel + ")"};
}

}  // namespace qv::base
