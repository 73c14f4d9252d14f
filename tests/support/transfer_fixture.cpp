/*
 * Builds the buyer's session by passing the fixture key named "buyer" to verifiedSession().
 */
#include "support/transfer_fixture.h"

#include "support/market_fixture.h"

namespace zel::test {

std::unique_ptr<BuyerSigner> verifiedBuyer(const BuildSettings& settings) {
  return verifiedSession(fixtureKey("buyer"), settings);
}

}  // namespace zel::test
