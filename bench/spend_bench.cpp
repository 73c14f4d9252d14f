// The spend review of a complete payout request, compared with a floor that runs the same
// cryptographic work over the same bytes without any JSON or checks: for each of the three
// funding reviews, its three contract reviews (the SHA-256 passes of their hashes, the key
// decodings and tweak additions of the order keys, HASH160 of the payout keys, one signature
// verification) and its own hashes of proofs, receipt and terms; then the payout level's
// hashes of the request and the authorization, the three funding proof verifications, the
// payout list digests and the hashes of the unsigned transaction and the escrow script.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "support/spend_fixture.h"
#include "zel_escrow_rehearsal/production_contract.h"
#include "zel_escrow_rehearsal/production_funding.h"
#include "zel_escrow_rehearsal/production_spend.h"

namespace {

using zel::Json;
using zel::test::SpendFixture;

const std::array<const char*, 3> kParties{"buyer", "seller", "market"};

struct Inputs {
  SpendFixture fixture;
  std::string text;
  std::string contractHash;
  std::string termsHash;
  std::string requestHash;

  // Floor material, prepared once.
  std::vector<std::string> shaTexts;    // every text the review hashes once
  std::vector<std::string> sha2Texts;   // hashed twice over (the transaction id)
  std::vector<std::string> keyTexts;    // identity keys decoded for the order keys
  std::vector<zel::Hash32> tweaks;      // one per order key
  std::vector<std::string> payoutKeys;  // compressed bytes hashed by HASH160
  std::vector<std::string> proofKeys;   // one per verification
  std::vector<zel::Hash32> messages;    // one per verification
  std::vector<zel::Bytes> signatures;   // one per verification
};

std::string without(Json document, const char* member) {
  document.erase(member);
  return zel::canonicalText(document);
}

std::string bytesText(const zel::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

void addVerification(Inputs& in, const std::string& key, const zel::Hash32& message,
                     const Json& signature) {
  in.proofKeys.push_back(key);
  in.messages.push_back(message);
  in.signatures.push_back(*zel::base64Decode(signature.get<std::string>()));
}

// One funding review: three contract reviews, then the receipt and the terms.
void addFundingReview(Inputs& in, const Json& authorization) {
  const Json& bundle = authorization["bundle"];
  const Json& contract = bundle["contract"];
  const std::string contractBody = without(contract, "contractHash");
  const auto script = zel::hexDecode(contract["witnessScript"].get<std::string>());
  for (const char* party : kParties) {
    const Json& proof = bundle["proofs"][party];
    in.shaTexts.push_back(zel::canonicalText(contract["chainProfile"]));
    in.shaTexts.push_back(without(contract["preflight"], "preflightHash"));
    in.shaTexts.push_back(zel::canonicalText(contract["snapshot"]));
    in.shaTexts.push_back(zel::canonicalText(contract["feePolicy"]));
    for (const char* role : kParties) {
      const std::string tweakText = zel::canonicalText(SpendFixture::tweakObject(contract, role));
      in.shaTexts.push_back(tweakText);
      in.keyTexts.push_back(contract["keys"][role]);
      in.tweaks.push_back(zel::sha256(zel::asBytes(tweakText)));
    }
    in.shaTexts.push_back(zel::canonicalText(contract["orderKeys"]));
    in.shaTexts.push_back(zel::canonicalText(contract["orderKeys"]));
    in.shaTexts.push_back(bytesText(*script));
    for (const char* role : {"buyer", "seller"}) {
      in.payoutKeys.push_back(
          bytesText(*zel::hexDecode(contract["keys"][role].get<std::string>())));
    }
    in.shaTexts.push_back(zel::canonicalText(contract["payoutScripts"]));
    in.shaTexts.push_back(zel::canonicalText(contract["payoutScripts"]));
    in.shaTexts.push_back(contractBody);
    in.shaTexts.push_back(std::string(zel::kContractMessagePrefix) + "\n" +
                          zel::canonicalText(proof["challenge"]));
    addVerification(in, contract["keys"][party], SpendFixture::contractMessage(proof["challenge"]),
                    proof["signature"]);
  }
  for (const char* party : kParties) {
    in.shaTexts.push_back(zel::canonicalText(bundle["proofs"][party]));
  }
  in.shaTexts.push_back(without(bundle["receipt"], "receiptHash"));
  in.shaTexts.push_back(zel::canonicalText(bundle["receipt"]));
  in.shaTexts.push_back(zel::canonicalText(bundle["receipt"]));
  in.shaTexts.push_back(without(authorization["terms"], "fundingTermsHash"));
  in.shaTexts.push_back(zel::canonicalText(authorization["terms"]));
  in.shaTexts.push_back(zel::canonicalText(authorization["terms"]));
}

const Inputs& inputs() {
  static const Inputs prepared = [] {
    Inputs in;
    const zel::test::SpendDocuments d = in.fixture.build();
    in.text = d.text;
    in.contractHash = d.contract["contractHash"];
    in.termsHash = d.authorization["terms"]["fundingTermsHash"];
    in.requestHash = d.request["requestHash"];

    const Json& authorization = d.authorization;
    in.shaTexts.push_back(without(d.request, "requestHash"));
    in.shaTexts.push_back(without(authorization, "authorizationHash"));
    for (const char* party : kParties) {
      addFundingReview(in, authorization);
      const Json& proof = authorization["proofs"][party];
      in.shaTexts.push_back(std::string(zel::kFundingMessagePrefix) + "\n" +
                            zel::canonicalText(proof["challenge"]));
      addVerification(in, d.contract["keys"][party],
                      SpendFixture::fundingMessage(proof["challenge"]), proof["signature"]);
    }
    // The payout list against the request's copy, the transaction hash, the escrow script of
    // the PSBT review, the transaction id and the outputs the PSBT pays.
    in.shaTexts.push_back(zel::canonicalText(d.payouts));
    in.shaTexts.push_back(zel::canonicalText(d.transaction["outputs"]));
    in.shaTexts.push_back(bytesText(d.unsignedBytes));
    in.shaTexts.push_back(bytesText(in.fixture.witnessScript()));
    in.sha2Texts.push_back(bytesText(d.unsignedBytes));
    Json outputs = Json::array();
    for (const Json& payout : d.payouts) {
      outputs.push_back(Json{{"script", payout["scriptPubKey"]}, {"sats", payout["sats"]}});
    }
    in.shaTexts.push_back(zel::canonicalText(outputs));
    in.shaTexts.push_back(zel::canonicalText(outputs));
    return in;
  }();
  return prepared;
}

void BM_spend_parse(benchmark::State& state) {
  const Inputs& in = inputs();
  const std::string market = zel::test::fixturePublicKey("market");
  const std::string buyer = zel::test::fixturePublicKey("buyer");
  for (auto _ : state) {
    const auto review =
        zel::ProductionSpendReview::parse(in.text, in.contractHash, in.termsHash, market,
                                          in.requestHash, buyer, "buyer", in.fixture.settings);
    benchmark::DoNotOptimize(&review);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_spend_parse)->Unit(benchmark::kMicrosecond);

void BM_spend_floor(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    for (const auto& text : in.shaTexts) benchmark::DoNotOptimize(zel::sha256(zel::asBytes(text)));
    for (const auto& text : in.sha2Texts) {
      benchmark::DoNotOptimize(zel::sha256d(zel::asBytes(text)));
    }
    for (std::size_t i = 0; i < in.keyTexts.size(); ++i) {
      const auto key = zel::PublicKey::parseHex(in.keyTexts[i]);
      benchmark::DoNotOptimize(key->tweakAdd(in.tweaks[i]));
    }
    for (const auto& key : in.payoutKeys) {
      benchmark::DoNotOptimize(zel::hash160(zel::asBytes(key)));
    }
    for (std::size_t i = 0; i < in.proofKeys.size(); ++i) {
      const auto key = zel::PublicKey::parseHex(in.proofKeys[i]);
      benchmark::DoNotOptimize(zel::verifyDigestSignature(*key, in.messages[i], in.signatures[i]));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_spend_floor)->Unit(benchmark::kMicrosecond);

}  // namespace
