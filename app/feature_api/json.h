#pragma once

#include <nlohmann/json.hpp>

namespace qv::feature {

// Module signals and extension messages: string-keyed JSON maps whose member
// order is kept, so "type" stays first on the wire.
using Json = nlohmann::ordered_json;

}  // namespace qv::feature
