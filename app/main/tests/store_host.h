#pragma once

namespace qv::engine {
class BinaryMessenger;
}

namespace qv::app::testing {

// The application side of the persistence plug-in, shared by every test of
// the run and kept in a private temporary home: the process-wide secret
// store keeps the first messenger (and vault file) it is given for good.
engine::BinaryMessenger& storeMessenger();

}  // namespace qv::app::testing
