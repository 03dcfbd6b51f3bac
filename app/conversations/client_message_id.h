#pragma once

#include <string>

namespace qv::conv {

// 16 bytes from the secure random source as 32 lower-case hex digits; it
// ties the server's copy of a message to the sender's unconfirmed entry.
// Throws std::runtime_error when the random source fails.
std::string newClientMessageId();

}  // namespace qv::conv
