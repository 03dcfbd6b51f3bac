#pragma once
#include <string_view>

namespace qv::app {

// "localhost" in any case, or an IPv4 or IPv6 address literal (without
// brackets) in 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

// Plain "http" is allowed for loopback hosts only; every other origin must
// use "https".
bool allowsCleartextHost(std::string_view host);

}  // namespace qv::app
