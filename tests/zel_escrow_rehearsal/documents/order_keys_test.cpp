/*
 * Checks how an order's own keys come from the contract and the parties' identity keys. A role's
 * tweak is a hash over chosen contract members; derive uses the contract to give the three public
 * order keys, and signingKey turns one party's identity private key into the private key behind
 * its derived one. The tests start from the fixture's contract and change copies of it, to show
 * which members the tweak depends on and which contracts, roles and identities are refused. They
 * also check that the scratch buffer a caller lends to signingKey is zero afterwards, whether the
 * call succeeds or throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "support/market_fixture.h"
#include "support/refusal.h"
#include "zel_escrow_rehearsal/documents/production_order_keys.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

using test::fixtureKey;
using test::fixturePublicKey;
using test::MarketFixture;
using test::refused;

TEST(OrderKeys, GroupOrderIsTheCurveOrder) {
  EXPECT_EQ(ProductionOrderKeys::n, kCurveOrder);
  // Written out because the comparison above would still hold if both constants changed together.
  EXPECT_EQ(hexEncode(ProductionOrderKeys::n),
            "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
}

TEST(OrderKeys, DeriveMatchesTheMarketsConstruction) {
  const Json contract = MarketFixture().contract();
  const Json derived = ProductionOrderKeys::derive(contract);
  EXPECT_EQ(derived.dump(), contract["orderKeys"].dump());  // same members, same order
  for (const char* role : {"buyer", "seller", "market"}) {
    SCOPED_TRACE(role);
    const Hash32 t = ProductionOrderKeys::tweak(contract, role);
    // The fixture builds the hashed object itself, so a member added to or left out of the tweak
    // on one side only shows up here.
    EXPECT_EQ(hexEncode(t), digest(MarketFixture::tweakObject(contract, role)));
    EXPECT_NE(derived[role], contract["keys"][role]);  // never the identity key itself
  }
}

TEST(OrderKeys, TweakBindsEveryHashedInputAndNothingElse) {
  const Json base = MarketFixture().contract();
  const std::string buyerTweak = hexEncode(ProductionOrderKeys::tweak(base, "buyer"));
  EXPECT_NE(buyerTweak, hexEncode(ProductionOrderKeys::tweak(base, "seller")));
  EXPECT_NE(buyerTweak, hexEncode(ProductionOrderKeys::tweak(base, "market")));

  const std::string otherKey = PrivateKey::fromBytes(sha256(asBytes("other")))->publicKey().hex();
  struct Change {
    const char* name;
    std::function<void(Json&)> apply;
    // Whether the buyer's tweak must differ from the one of the untouched contract. The false rows
    // matter as much: they show what stays outside the hash.
    bool changesTweak;
  };
  const std::vector<Change> changes = {
      {"buyer key", [&](Json& c) { c["keys"]["buyer"] = otherKey; }, true},
      {"seller key", [&](Json& c) { c["keys"]["seller"] = otherKey; }, true},
      {"market key", [&](Json& c) { c["keys"]["market"] = otherKey; }, true},
      {"revision", [](Json& c) { c["revision"] = 2; }, true},
      {"origin", [](Json& c) { c["origin"] = "https://other.zel.example"; }, true},
      {"chain profile", [](Json& c) { c["chainProfile"]["checkpointHeight"] = 961641; }, true},
      {"order id",
       [](Json& c) { c["preflight"]["orderId"] = "00000000-0000-4000-8000-000000000000"; }, true},
      {"preflight hash", [](Json& c) { c["preflight"]["preflightHash"] = std::string(64, 'a'); },
       true},
      {"snapshot alone", [](Json& c) { c["snapshot"]["title"] = "Another title"; }, false},
      {"contract hash", [](Json& c) { c["contractHash"] = std::string(64, 'b'); }, false},
      {"keys member order",
       [](Json& c) {
         // The same three keys inserted in another order. The tweak must not move, or two parties
         // holding equal contracts with differently ordered members would derive different keys.
         Json keys = Json::object();
         for (const char* r : {"market", "seller", "buyer"}) keys[r] = c["keys"][r];
         c["keys"] = keys;
       },
       false},
      {"chain profile member order",
       [](Json& c) {
         Json profile = Json::object();
         for (auto it = c["chainProfile"].rbegin(); it != c["chainProfile"].rend(); ++it) {
           profile[it.key()] = it.value();
         }
         c["chainProfile"] = profile;
       },
       false},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    // A fresh copy for each row, so changes do not add up and each result belongs to one member.
    Json contract = base;
    change.apply(contract);
    // One comparison serves both directions: a tweak that moved when it should not fails just like
    // one that stayed.
    EXPECT_EQ(hexEncode(ProductionOrderKeys::tweak(contract, "buyer")) != buyerTweak,
              change.changesTweak);
  }
}

TEST(OrderKeys, RefusesRolesOutsideTheThree) {
  const Json contract = MarketFixture().contract();
  // Near misses of a real role: nothing is trimmed and case is not folded.
  for (const char* role : {"", "Buyer", "buyer ", "arbiter"}) {
    SCOPED_TRACE(role);
    EXPECT_TRUE(refused([&] { ProductionOrderKeys::tweak(contract, role); }, kInvalidOrderRole));
  }
}

TEST(OrderKeys, SigningKeyOfEachRoleMatchesItsDerivedKey) {
  const Json contract = MarketFixture().contract();
  const Json derived = ProductionOrderKeys::derive(contract);
  for (const char* role : {"buyer", "seller", "market"}) {
    SCOPED_TRACE(role);
    const PrivateKey key = ProductionOrderKeys::signingKey(contract, role, fixtureKey(role));
    // The private and the public derivation have to meet: a key that did not match could not sign
    // for the order key the contract carries.
    EXPECT_EQ(key.publicKey().hex(), derived[role]);
    // This form of std::equal reads as many bytes from the second range as the first one has; both
    // are private keys, so the lengths agree.
    EXPECT_FALSE(
        std::equal(key.bytes().begin(), key.bytes().end(), fixtureKey(role).bytes().begin()));
  }
}

TEST(OrderKeys, SigningKeyRefusesAnotherIdentity) {
  const Json contract = MarketFixture().contract();
  const auto stranger = PrivateKey::fromBytes(sha256(asBytes("stranger")));
  // The seller is a party to this contract, but its key is still refused for the buyer's role.
  EXPECT_TRUE(
      refused([&] { ProductionOrderKeys::signingKey(contract, "buyer", fixtureKey("seller")); },
              kWrongIdentity));
  EXPECT_TRUE(refused([&] { ProductionOrderKeys::signingKey(contract, "market", *stranger); },
                      kWrongIdentity));
  // An unknown role is reported as a wrong identity here, while tweak alone answers the same role
  // with kInvalidOrderRole.
  EXPECT_TRUE(
      refused([&] { ProductionOrderKeys::signingKey(contract, "arbiter", fixtureKey("buyer")); },
              kWrongIdentity));
}

TEST(OrderKeys, ScratchBufferIsZeroAfterSuccessAndFailure) {
  MarketFixture f;
  const Json contract = f.contract();
  // The market key is not a point: the order scalar has been computed when derive refuses it.
  Json broken = contract;
  // An x coordinate of all f lies above the field prime, so no curve point has it. The buyer's key
  // stays intact, which lets the identity check pass and moves the failure to a later step.
  broken["keys"]["market"] = "02" + std::string(64, 'f');

  struct Case {
    const char* name;
    const Json* contract;
    std::string_view role;
    bool succeeds;
  };
  for (const Case& c : {Case{"success", &contract, "buyer", true},
                        Case{"wrong identity", &contract, "seller", false},
                        Case{"derive refuses after the sum", &broken, "buyer", false}}) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 32> scratch{};
    // Filled with a non-zero byte so that the final check proves the call cleared the buffer; one
    // that started at zero would pass untouched.
    scratch.fill(0xa5);
    bool succeeded = false;
    // Only FormatFailure counts as a refusal; an exception of another type leaves the loop and
    // fails the test.
    try {
      ProductionOrderKeys::signingKey(*c.contract, c.role, fixtureKey("buyer"), scratch);
      succeeded = true;
    } catch (const FormatFailure&) {
    }
    EXPECT_EQ(succeeded, c.succeeds);
    EXPECT_TRUE(std::all_of(scratch.begin(), scratch.end(), [](auto b) { return b == 0; }));
  }
}

TEST(OrderKeys, MalformedContractsFailWithoutReaderExceptions) {
  const Json good = MarketFixture().contract();
  std::vector<std::pair<const char*, Json>> contracts = {
      {"null", Json()}, {"array", Json::array()}, {"empty object", Json::object()}};
  // One member is removed at a time, so each row has a single cause of failure.
  for (const char* member : {"keys", "preflight", "chainProfile", "origin", "revision"}) {
    Json missing = good;
    missing.erase(member);
    contracts.emplace_back(member, missing);
  }
  // A string, a number and an array each take three places, which adds 9 contracts to the 3 + 5
  // above.
  for (const Json& wrong : {Json("keys"), Json(7), Json::array({1, 2})}) {
    Json keys = good;
    keys["keys"] = wrong;
    contracts.emplace_back("keys of another type", keys);
    Json preflight = good;
    preflight["preflight"] = wrong;
    contracts.emplace_back("preflight of another type", preflight);
    Json key = good;
    // The buyer's key is still right in this row, so signingKey cannot stop at the identity and
    // has to refuse because of the seller's value.
    key["keys"]["seller"] = wrong;
    contracts.emplace_back("seller key of another type", key);
  }
  for (const auto& [name, contract] : contracts) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(refused([&] { ProductionOrderKeys::derive(contract); }));
    EXPECT_TRUE(
        refused([&] { ProductionOrderKeys::signingKey(contract, "buyer", fixtureKey("buyer")); }));
  }
}

}  // namespace
}  // namespace zel
