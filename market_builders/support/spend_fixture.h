#pragma once
// Spend (payout) requests for tests, built on the market fixture's contract and funding documents
// the way the market website builds them: the three funding proofs in a funding authorization,
// the deposit, a payout decision, the payout list, the unsigned payout transaction and its PSBT,
// assembled byte by byte (never through the PSBT writer). Every stage has a hook that runs before
// the hashes and bytes that depend on it are computed, so a negative case breaks exactly one rule.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fixture.h"
#include "zel_market_escrow_lab/crypto.h"
#include "zel_market_escrow_lab/transaction.h"

namespace zel::test {

struct SpendMapEntry {
  Bytes key;  // type byte and key data
  Bytes value;
};
using SpendMap = std::vector<SpendMapEntry>;

// Everything one build produced, so a test reads the pieces of one consistent request.
struct SpendDocuments {
  Json contract;
  Json authorization;
  Json deposit;
  Json decision;
  Json payouts;
  Transaction spend;
  Bytes unsignedBytes;
  std::string psbt;
  Json transaction;
  Json request;
  std::string text;
};

class SpendFixture : public MarketFixture {
 public:
  // Decision inputs; the payout list follows from them and the contract's amounts.
  std::string scenario = "release";
  bool disputed = false;
  std::string reason = "Buyer confirmed that the order arrived as described.";
  std::uint64_t networkFeeSats = 2000;
  std::optional<std::uint64_t> sellerAwardSats;  // written only for "split-refund"

  // The deposit the payout spends.
  std::string depositTxid = hexEncode(sha256(asBytes("zel fixture escrow deposit")));
  std::uint32_t vout = 1;
  std::string fundingBlockHash = hexEncode(sha256(asBytes("zel fixture funding block")));

  // Hooks, each run before whatever covers or follows from its stage.
  Edit editFundingProofs;      // the authorization's proofs object
  Edit editFundingAcceptedAt;  // the authorization's acceptedAt object
  Edit editAuthorization;      // before authorizationHash
  Edit editDeposit;
  Edit editDecision;
  Edit editPayouts;  // the payout list, before the transaction's outputs are made from it
  std::function<void(Transaction&)> editSpend;  // before its bytes, hashes and digest
  std::function<void(SpendMap&)> editInputMap;
  std::function<void(std::vector<SpendMap>&)> editOutputMaps;
  std::function<void(std::string&)> editPsbtText;
  Edit editTransaction;    // the request's transaction member
  Edit editSpendRequest;   // before requestHash
  Edit editHashedRequest;  // after requestHash, which then no longer covers the change

  // Amounts as the decision gives them; the buyer's may come out negative for a fee above the
  // reserve, and is then written as 0.
  std::int64_t sellerPayout() const;
  std::int64_t buyerPayout() const;

  SpendDocuments build() const;
  std::string spendRequestText() const { return build().text; }
  std::string requestHash() const;

  // The unsigned payout transaction, after editSpend.
  Transaction spendTransaction() const;
  // The unified digest every escrow party signs for that transaction.
  Hash32 spendDigest() const;
  // The order private key of a role, from its identity key and the contract's tweak.
  PrivateKey orderKey(std::string_view role) const;
  std::string orderPublicKey(std::string_view role) const;
  // A party's partial signature entry (0x02 and its order key; signature and 0x21).
  SpendMapEntry partialSignature(std::string_view role) const;
  // The fixture's 2-of-3 script of the contract's order keys.
  Bytes witnessScript() const;

 private:
  Json authorizationOf(const Json& contract) const;
  Json depositOf(const Json& contract) const;
  Json decisionOf() const;
  Json payoutsOf(const Json& contract) const;
  Transaction spendOf(const Json& payouts) const;
  Hash32 digestOf(const Json& contract, const Transaction& spend) const;
  std::string psbtOf(const Json& contract, const Transaction& spend) const;
};

// The payout of one decision scenario ("release", "refund" or "split-refund"), decided by the
// market unless it is a release; the split refund awards the seller 100000 sats.
SpendFixture decidedSpend(const std::string& scenario);

}  // namespace zel::test
