// The toy module in calls: sessions per activity kind, the status
// broadcast and its retries, consent mirroring and the end of a call.
#include <gtest/gtest.h>

#include "toys_ui/module/tests/toy_stack_rig.h"

namespace qv::toys_ui {
namespace {

using testing::Rig;

}  // namespace
}  // namespace qv::toys_ui
