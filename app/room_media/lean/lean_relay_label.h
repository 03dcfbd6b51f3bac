#pragma once
// The "peerFingerprint" a link sends when it asks for a relay allocation.
#include <string>
#include <string_view>

namespace qv::room_media {

// Live call ids up to 48 characters stay whole, other ids are cut to 24;
// a colon follows; characters outside A–Z a–z 0–9 + / = : _ . - become "_".
std::string relayFingerprintLabel(std::string_view callId);

}  // namespace qv::room_media
