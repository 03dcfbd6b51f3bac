// A toy clock that tests move by hand.
#pragma once

#include "toys/core/toy_clock.h"

namespace qv::toys::testing {

struct ManualTime {
  Micros now{0};
  Clock clock() {
    return [this] { return now; };
  }
};

}  // namespace qv::toys::testing
