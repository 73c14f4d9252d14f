#pragma once
// Market-side documents, built from fixed test keys the way the market website builds them, for
// the tests and the rehearsal market. Each document is assembled in stages; a test edits one
// stage through its hook and every hash that covers that stage is recomputed afterwards, so a
// negative case breaks exactly one rule. The builder computes keys, scripts and hashes on its
// own (it shares only the crypto wrappers and the canonical writer with the code under test).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/crypto.h"

namespace zel::test {

inline constexpr std::string_view kFixtureOrigin = "https://market.zel.example";
inline constexpr std::int64_t kWindowMs = 900000;

// The fixed identity key of "buyer", "seller" or "market".
const PrivateKey& fixtureKey(std::string_view role);
std::string fixturePublicKey(std::string_view role);
// Settings of a buyer build whose market key is the fixture's market key.
BuildSettings fixtureSettings();

class MarketFixture {
 public:
  using Edit = std::function<void(Json&)>;
  using RoleEdit = std::function<void(Json&, std::string_view role)>;

  // Inputs; change them before building.
  BuildSettings settings = fixtureSettings();
  std::string orderId = "3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f5a6b";
  Json revision = 1;
  std::uint64_t sellerPriceSats = 250000;
  std::uint64_t buyerFeeReserveSats = 5000;
  std::int64_t issuedAt = 1767225600000;  // every challenge's issue time

  // Whose keys the documents carry. Unset, every role has its fixed test key. A rehearsal market
  // signs with its own published key. A real signer's buyer is known only by its public key and
  // signs its own proofs: they are given here once its signer returned them (asking for one
  // before that is a logic error).
  std::shared_ptr<const PrivateKey> marketKey;
  std::optional<std::string> buyerPublicKey;
  Json buyerContractProof;
  Json buyerFundingProof;

  // The identity key the documents carry for a role.
  std::string publicKeyOf(std::string_view role) const;

  // Hooks, each run on its document before the hashes that cover it are computed.
  Edit editSnapshot;        // before the preflight's snapshotHash
  Edit editPreflight;       // before preflightHash
  Edit editContractInputs;  // before order keys, scripts and payout scripts are filled in
  Edit editContract;        // before contractHash
  RoleEdit editChallenge;   // contract challenge of one role
  RoleEdit editRequest;     // the whole contract request of one role

  // A time inside every challenge window.
  std::int64_t now() const { return issuedAt + 60000; }

  Json snapshot() const;
  Json preflight() const;
  Json contract() const;
  std::string contractHash() const;
  Json challenge(std::string_view role) const;
  Json request(std::string_view role) const;
  // The request as the website sends it: compact, member order as built.
  std::string requestText(std::string_view role) const;
  // The contract proof of one party, signed with its fixture key.
  Json proof(std::string_view role) const;

  // Funding: acceptance times of the three contract proofs and the funding challenge's issue
  // time, both after issuedAt.
  std::int64_t fundingIssuedAfter = 300000;
  Edit editProofs;      // the bundle's proofs object
  Edit editAcceptedAt;  // the bundle's acceptedAt object
  Edit editReceipt;     // before receiptHash
  Edit editTerms;       // before fundingTermsHash
  RoleEdit editFundingChallenge;
  RoleEdit editFundingRequest;

  std::int64_t fundingIssuedAt() const { return issuedAt + fundingIssuedAfter; }
  // A time inside the funding challenge's window.
  std::int64_t fundingNow() const { return fundingIssuedAt() + 60000; }

  Json proofs() const;
  Json acceptedAt() const;
  Json receipt() const;
  Json terms() const;
  std::string fundingTermsHash() const;
  Json fundingChallenge(std::string_view role) const;
  Json fundingRequest(std::string_view role) const;
  std::string fundingRequestText(std::string_view role) const;
  Json fundingProof(std::string_view role) const;

  // Independent constructions, also for hooks that replace a derived member.
  static Json chainProfileObject();
  static Json feePolicyObject();
  static std::string zelText(std::uint64_t sats);
  static Json tweakObject(const Json& contract, std::string_view role);
  // Order keys from the contract's identity keys; a key that does not parse gives null.
  static Json orderKeysOf(const Json& contract);
  static std::string witnessScriptOf(std::vector<std::string> orderKeys, bool sort = true);
  static std::string scriptPubKeyOf(std::string_view witnessScript);
  static std::string p2wpkhOf(std::string_view publicKeyHex);
  static Json payoutScriptsOf(const Json& keys);
  static Hash32 contractMessage(const Json& challenge);
  static Hash32 fundingMessage(const Json& challenge);

 protected:
  // The key that signs for a role; a logic error for a buyer who signs its own proofs.
  const PrivateKey& signingKeyOf(std::string_view role) const;
  bool signsOwnProofs(std::string_view role) const;
};

}  // namespace zel::test
