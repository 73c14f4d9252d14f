#pragma once
// Request files for the transfer tests, and a session holding the market fixture's buyer key.
#include <memory>

#include "support/identity_fixture.h"
#include "support/request_files.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {

// A session that holds the market fixture's buyer key, unlocked and verified.
using BuyerSigner = VerifiedSession;
std::unique_ptr<BuyerSigner> verifiedBuyer(const BuildSettings& settings);

}  // namespace zel::test
