#pragma once
// The cryptographic floor of a review: the same SHA-256 passes, key decodings, tweak additions,
// HASH160s and signature verifications a review performs, prepared once from a request and then
// run without any JSON or checks.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "support/market_fixture.h"
#include "zel_escrow_rehearsal/production_contract.h"

namespace zel::bench {

inline constexpr std::array<const char*, 3> kParties{"buyer", "seller", "market"};

struct FloorWork {
  std::vector<std::string> shaTexts;    // every text hashed once, in the form the review hashes
  std::vector<std::string> sha2Texts;   // hashed twice over (transaction ids)
  std::vector<std::string> keyTexts;    // identity keys decoded for the order keys
  std::vector<Hash32> tweaks;           // one per order key
  std::vector<std::string> payoutKeys;  // compressed bytes hashed by HASH160
  std::vector<std::string> proofKeys;   // one per verification
  std::vector<Hash32> messages;         // one per verification
  std::vector<Bytes> signatures;        // one per verification

  void addVerification(const std::string& key, const Hash32& message, const Json& signature) {
    proofKeys.push_back(key);
    messages.push_back(message);
    signatures.push_back(*base64Decode(signature.get<std::string>()));
  }

  // One funding review of a document holding `bundle` and `terms`: three contract reviews, then
  // the hashes of proofs, receipt and terms.
  void addFundingReview(const Json& document) {
    const Json& bundle = document["bundle"];
    const Json& contract = bundle["contract"];
    const std::string contractBody = without(contract, "contractHash");
    const auto script = hexDecode(contract["witnessScript"].get<std::string>());
    for (const char* party : kParties) {
      const Json& proof = bundle["proofs"][party];
      shaTexts.push_back(canonicalText(contract["chainProfile"]));
      shaTexts.push_back(without(contract["preflight"], "preflightHash"));
      shaTexts.push_back(canonicalText(contract["snapshot"]));
      shaTexts.push_back(canonicalText(contract["feePolicy"]));
      for (const char* role : kParties) {
        const std::string tweakText =
            canonicalText(test::MarketFixture::tweakObject(contract, role));
        shaTexts.push_back(tweakText);
        keyTexts.push_back(contract["keys"][role]);
        tweaks.push_back(sha256(asBytes(tweakText)));
      }
      shaTexts.push_back(canonicalText(contract["orderKeys"]));
      shaTexts.push_back(canonicalText(contract["orderKeys"]));
      shaTexts.push_back(bytesText(*script));
      for (const char* role : {"buyer", "seller"}) {
        payoutKeys.push_back(bytesText(*hexDecode(contract["keys"][role].get<std::string>())));
      }
      shaTexts.push_back(canonicalText(contract["payoutScripts"]));
      shaTexts.push_back(canonicalText(contract["payoutScripts"]));
      shaTexts.push_back(contractBody);
      shaTexts.push_back(std::string(kContractMessagePrefix) + "\n" +
                         canonicalText(proof["challenge"]));
      addVerification(contract["keys"][party],
                      test::MarketFixture::contractMessage(proof["challenge"]), proof["signature"]);
    }
    for (const char* party : kParties) shaTexts.push_back(canonicalText(bundle["proofs"][party]));
    shaTexts.push_back(without(bundle["receipt"], "receiptHash"));
    shaTexts.push_back(canonicalText(bundle["receipt"]));
    shaTexts.push_back(canonicalText(bundle["receipt"]));
    shaTexts.push_back(without(document["terms"], "fundingTermsHash"));
    shaTexts.push_back(canonicalText(document["terms"]));
    shaTexts.push_back(canonicalText(document["terms"]));
  }

  // One pass of the prepared work.
  void run() const {
    for (const auto& text : shaTexts) benchmark::DoNotOptimize(sha256(asBytes(text)));
    for (const auto& text : sha2Texts) benchmark::DoNotOptimize(sha256d(asBytes(text)));
    for (std::size_t i = 0; i < keyTexts.size(); ++i) {
      const auto key = PublicKey::parseHex(keyTexts[i]);
      benchmark::DoNotOptimize(key->tweakAdd(tweaks[i]));
    }
    for (const auto& key : payoutKeys) benchmark::DoNotOptimize(hash160(asBytes(key)));
    for (std::size_t i = 0; i < proofKeys.size(); ++i) {
      const auto key = PublicKey::parseHex(proofKeys[i]);
      benchmark::DoNotOptimize(verifyDigestSignature(*key, messages[i], signatures[i]));
    }
  }

  static std::string without(Json document, const char* member) {
    document.erase(member);
    return canonicalText(document);
  }
  static std::string bytesText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
};

}  // namespace zel::bench
