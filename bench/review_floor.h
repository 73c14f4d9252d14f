#pragma once
// The cryptographic floor of a review: the same SHA-256 passes, key decodings, tweak additions,
// HASH160s and signature verifications a review performs, prepared once from a request and then
// run without any JSON or checks. review_floor_posix_test counts the primitive calls of a real
// review and of the floor over the same request and requires them to be the same calls over the
// same bytes, so a change to a review that this list misses fails the suite.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/market_fixture.h"
#include "support/spend_fixture.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"
#include "zel_market_escrow_lab/unified_digest.h"

namespace zel::bench {

inline constexpr std::array<const char*, 3> kParties{"buyer", "seller", "market"};

struct FloorWork {
  std::vector<std::string> shaTexts;     // every text hashed once, in the form the review hashes
  std::vector<std::string> sha2Texts;    // hashed twice over (transaction ids)
  std::vector<std::string> checkedKeys;  // decoded only to see that they are points
  std::vector<std::string> keyTexts;     // identity keys decoded for the order keys
  std::vector<Hash32> tweaks;            // one per order key
  std::vector<std::string> payoutKeys;   // compressed bytes hashed by HASH160
  std::vector<std::string> proofKeys;    // one per verification
  std::vector<Hash32> messages;          // one per verification
  std::vector<Bytes> signatures;         // one per verification
  // The transaction digest of the PSBT review, over the escrow input.
  struct EscrowInput {
    Transaction transaction;
    Bytes scriptCode;
    std::vector<std::uint64_t> amounts;
    std::vector<Bytes> scripts;
  };
  std::vector<EscrowInput> escrowDigests;

  void addVerification(const std::string& key, const Hash32& message, const Json& signature) {
    proofKeys.push_back(key);
    messages.push_back(message);
    signatures.push_back(*base64Decode(signature.get<std::string>()));
  }

  // One contract review of `contract` and the check of one party's proof of it.
  void addContractReview(const Json& contract, const Json& proof, const char* party) {
    const auto script = hexDecode(contract["witnessScript"].get<std::string>());
    for (const char* role : kParties) checkedKeys.push_back(contract["keys"][role]);
    shaTexts.push_back(canonicalText(contract["chainProfile"]));
    shaTexts.push_back(without(contract["preflight"], "preflightHash"));
    shaTexts.push_back(canonicalText(contract["snapshot"]));
    shaTexts.push_back(canonicalText(contract["feePolicy"]));
    for (const char* role : kParties) {
      const std::string tweakText = canonicalText(test::MarketFixture::tweakObject(contract, role));
      shaTexts.push_back(tweakText);
      keyTexts.push_back(contract["keys"][role]);
      tweaks.push_back(sha256(asBytes(tweakText)));
    }
    shaTexts.push_back(canonicalText(contract["orderKeys"]));
    shaTexts.push_back(canonicalText(contract["orderKeys"]));
    shaTexts.push_back(bytesText(*script));
    for (const char* role : {"buyer", "seller"}) {
      checkedKeys.push_back(contract["keys"][role]);
      payoutKeys.push_back(bytesText(*hexDecode(contract["keys"][role].get<std::string>())));
    }
    shaTexts.push_back(canonicalText(contract["payoutScripts"]));
    shaTexts.push_back(canonicalText(contract["payoutScripts"]));
    shaTexts.push_back(without(contract, "contractHash"));
    shaTexts.push_back(std::string(kContractMessagePrefix) + "\n" +
                       canonicalText(proof["challenge"]));
    addVerification(contract["keys"][party],
                    test::MarketFixture::contractMessage(proof["challenge"]), proof["signature"]);
  }

  // One funding review of a document holding `bundle` and `terms`: three contract reviews, then
  // the hashes of proofs, receipt and terms.
  void addFundingReview(const Json& document) {
    const Json& bundle = document["bundle"];
    for (const char* party : kParties) {
      addContractReview(bundle["contract"], bundle["proofs"][party], party);
    }
    for (const char* party : kParties) shaTexts.push_back(canonicalText(bundle["proofs"][party]));
    shaTexts.push_back(without(bundle["receipt"], "receiptHash"));
    shaTexts.push_back(canonicalText(bundle["receipt"]));
    shaTexts.push_back(canonicalText(bundle["receipt"]));
    shaTexts.push_back(without(document["terms"], "fundingTermsHash"));
    shaTexts.push_back(canonicalText(document["terms"]));
    shaTexts.push_back(canonicalText(document["terms"]));
  }

  // One spend review of the documents: the request and authorization hashes, per party a funding
  // review of the authorization and the check of its funding proof, then the payout list
  // against the request's copy, the transaction hash, the PSBT review's escrow script, its keys
  // and its transaction digest, the transaction id and the outputs the PSBT pays.
  void addSpendReview(const test::SpendDocuments& d, const Bytes& witnessScript) {
    const Json& authorization = d.authorization;
    shaTexts.push_back(without(d.request, "requestHash"));
    shaTexts.push_back(without(authorization, "authorizationHash"));
    for (const char* party : kParties) {
      addFundingReview(authorization);
      const Json& proof = authorization["proofs"][party];
      shaTexts.push_back(std::string(kFundingMessagePrefix) + "\n" +
                         canonicalText(proof["challenge"]));
      addVerification(d.contract["keys"][party],
                      test::SpendFixture::fundingMessage(proof["challenge"]), proof["signature"]);
    }
    shaTexts.push_back(canonicalText(d.payouts));
    shaTexts.push_back(canonicalText(d.transaction["outputs"]));
    shaTexts.push_back(bytesText(d.unsignedBytes));
    shaTexts.push_back(bytesText(witnessScript));
    for (const char* role : kParties) checkedKeys.push_back(d.contract["orderKeys"][role]);
    escrowDigests.push_back({d.spend,
                             witnessScript,
                             {std::stoull(d.contract["totalDepositSats"].get<std::string>())},
                             {*hexDecode(d.contract["scriptPubKey"].get<std::string>())}});
    sha2Texts.push_back(bytesText(d.unsignedBytes));
    Json outputs = Json::array();
    for (const Json& payout : d.payouts) {
      outputs.push_back(Json{{"script", payout["scriptPubKey"]}, {"sats", payout["sats"]}});
    }
    shaTexts.push_back(canonicalText(outputs));
    shaTexts.push_back(canonicalText(outputs));
  }

  // One pass of the prepared work.
  void run() const {
    for (const auto& text : shaTexts) benchmark::DoNotOptimize(sha256(asBytes(text)));
    for (const auto& text : sha2Texts) benchmark::DoNotOptimize(sha256d(asBytes(text)));
    for (const auto& key : checkedKeys) benchmark::DoNotOptimize(PublicKey::parseHex(key));
    for (std::size_t i = 0; i < keyTexts.size(); ++i) {
      const auto key = PublicKey::parseHex(keyTexts[i]);
      benchmark::DoNotOptimize(key->tweakAdd(tweaks[i]));
    }
    for (const auto& key : payoutKeys) benchmark::DoNotOptimize(hash160(asBytes(key)));
    for (std::size_t i = 0; i < proofKeys.size(); ++i) {
      const auto key = PublicKey::parseHex(proofKeys[i]);
      benchmark::DoNotOptimize(verifyDigestSignature(*key, messages[i], signatures[i]));
    }
    for (const EscrowInput& in : escrowDigests) {
      benchmark::DoNotOptimize(
          escrowDigest(in.transaction, 0, in.scriptCode, in.amounts, in.scripts));
    }
  }

  static std::string without(Json document, const char* member) {
    document.erase(member);
    return canonicalText(document);
  }
  static std::string bytesText(ByteView bytes) { return {bytes.begin(), bytes.end()}; }
};

// The funding request the benchmark reviews, the review as it runs it, and its floor.
struct FundingBenchCase {
  test::MarketFixture fixture;
  std::string text = fixture.fundingRequestText("buyer");
  std::string contractHash = fixture.contractHash();
  std::string termsHash = fixture.fundingTermsHash();
  std::string market = test::fixturePublicKey("market");
  std::string buyer = test::fixturePublicKey("buyer");
  FloorWork floor;

  FundingBenchCase() { floor.addFundingReview(Json::parse(text)); }
  ProductionFundingReview review() const {
    return ProductionFundingReview::parse(fixture.settings, text, contractHash, termsHash, market,
                                          fixture.fundingNow(), buyer, "buyer");
  }
};

// The payout request the benchmark reviews, the review as it runs it, and its floor.
struct SpendBenchCase {
  test::SpendFixture fixture;
  test::SpendDocuments documents = fixture.build();
  std::string contractHash = documents.contract["contractHash"];
  std::string termsHash = documents.authorization["terms"]["fundingTermsHash"];
  std::string requestHash = documents.request["requestHash"];
  std::string market = test::fixturePublicKey("market");
  std::string buyer = test::fixturePublicKey("buyer");
  FloorWork floor;

  SpendBenchCase() { floor.addSpendReview(documents, fixture.witnessScript()); }
  ProductionSpendReview review() const {
    return ProductionSpendReview::parse(fixture.settings, documents.text, contractHash, termsHash,
                                        market, requestHash, buyer, "buyer");
  }
};

}  // namespace zel::bench
