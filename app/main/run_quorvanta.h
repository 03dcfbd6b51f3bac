#pragma once

#include "main/quorvanta_app.h"

namespace qv::app {

// The application core's start: prepares what must exist before any view,
// then shows the root view inside the host's container and starts its
// composition root. Returns the root view (owned by the container), or
// null when the host has no container.
QuorvantaApp* runQuorvanta(engine::AppHost& host, QuorvantaAppProps props);

}  // namespace qv::app
