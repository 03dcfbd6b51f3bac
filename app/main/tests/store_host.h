#pragma once

namespace qv::engine {
class BinaryMessenger;
}

namespace qv::app::testing {

// The application side of the persistence plug-in, shared by every test of
// the run and kept in a private temporary home: the process-wide secret
// store keeps the first messenger (and vault file) it is given for good.
engine::BinaryMessenger& storeMessenger();
// The plug-ins' side of the same messenger, for fake plug-ins of a test.
engine::BinaryMessenger& pluginMessenger();

}  // namespace qv::app::testing
