// The deposit address the signer shows for an order: derived from the reviewed contract's output
// script, and equal to what an encoder written apart from the signer makes of the witness script.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/market_fixture.h"
#include "support/refusal.h"
#include "support/spend_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"

namespace zel {
namespace {

using test::fixturePublicKey;
using test::MarketFixture;

// The address of the fixture's own witness script, by the builders' encoder.
std::string independentAddress(const MarketFixture& market) {
  // The fixture holds the script as hex, so it is decoded first: a version 0 script-hash output
  // commits to the SHA-256 of the raw script bytes, not of their text. The dereference relies on
  // the fixture holding valid hex.
  const auto script = hexDecode(market.contract().at("witnessScript").get<std::string>());
  return test::segwitAddress("bc", 0, sha256(*script));
}

TEST(EscrowAddress, ContractAndFundingTermsOfEveryFixtureOrder) {
  const struct {
    const char* name;
    std::function<void(MarketFixture&)> change;
  } orders[] = {
      {"fixture order", [](MarketFixture&) {}},
      {"another order id",
       [](MarketFixture& m) { m.orderId = "0d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d"; }},
      {"another price", [](MarketFixture& m) { m.sellerPriceSats = 99999999; }},
      {"another revision", [](MarketFixture& m) { m.revision = 7; }},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    MarketFixture market;
    // The edit must come before the address, hashes and request texts are read, so that all of
    // them describe the same changed order. A fresh fixture keeps one row's edit out of the next.
    order.change(market);
    const std::string expected = independentAddress(market);
    const ProductionContractReview contract = ProductionContractReview::parse(
        market.settings, market.requestText("buyer"), market.contractHash(),
        fixturePublicKey("market"), market.now(), fixturePublicKey("buyer"), "buyer");
    EXPECT_EQ(ProductionContractReview::escrowAddress(contract.contract()), expected);
    const ProductionFundingReview funding = ProductionFundingReview::parse(
        market.settings, market.fundingRequestText("buyer"), market.contractHash(),
        market.fundingTermsHash(), fixturePublicKey("market"), market.fundingNow(),
        fixturePublicKey("buyer"), "buyer");
    // The funding terms must lead to the same address as the contract, so both are held to one
    // expected value.
    EXPECT_EQ(ProductionContractReview::escrowAddress(funding.terms()), expected);
  }
  // A payout's contract is held to the address of its own witness script, not to one from the
  // orders above.
  const test::SpendFixture payout;
  EXPECT_EQ(ProductionContractReview::escrowAddress(payout.contract()), independentAddress(payout));
}

TEST(EscrowAddress, RefusedUnlessTheScriptIsAWitnessScriptHash) {
  const MarketFixture market;
  const std::string script = market.contract().at("scriptPubKey").get<std::string>();
  // The script-hash form is 0020 and 64 hex digits, 68 in all. Keeping 66 leaves a 31-byte program
  // behind a push that still announces 32. The array row carries the right script, so only the
  // document's shape is wrong.
  const struct {
    const char* name;
    Json document;
  } rows[] = {
      {"no scriptPubKey", Json::object()},
      {"not a text", Json{{"scriptPubKey", 34}}},
      {"key hash", Json{{"scriptPubKey", std::string(test::kKeyHashScript)}}},
      {"cut short", Json{{"scriptPubKey", script.substr(0, 66)}}},
      {"not an object", Json::array({script})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(
        test::refused([&] { (void)ProductionContractReview::escrowAddress(row.document); }));
  }
}

}  // namespace
}  // namespace zel
