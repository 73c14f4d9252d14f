// The funding review of a complete request, compared with a floor that runs the same
// cryptographic work over the same bytes without any JSON: per contract review the SHA-256 passes
// of its hashes, three key decodings and tweak additions of the order keys, two HASH160 of the
// payout keys; per party the decoding of its key and one signature verification; and the
// funding level's hashes of proofs, receipt and terms.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "support/market_fixture.h"
#include "zel_escrow_rehearsal/production_contract.h"
#include "zel_escrow_rehearsal/production_funding.h"

namespace {

using zel::Json;
using zel::test::MarketFixture;

const std::array<const char*, 3> kParties{"buyer", "seller", "market"};

struct Inputs {
  MarketFixture fixture;
  std::string text;
  std::string contractHash;
  std::string termsHash;

  // Floor material, prepared once.
  std::vector<std::string> shaTexts;    // every text the review hashes, in canonical form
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

const Inputs& inputs() {
  static const Inputs prepared = [] {
    Inputs in;
    in.text = in.fixture.fundingRequestText("buyer");
    in.contractHash = in.fixture.contractHash();
    in.termsHash = in.fixture.fundingTermsHash();

    const Json request = Json::parse(in.text);
    const Json& bundle = request["bundle"];
    const Json& contract = bundle["contract"];
    const std::string contractBody = without(contract, "contractHash");
    const auto script = zel::hexDecode(contract["witnessScript"].get<std::string>());
    for (const char* party : kParties) {
      const Json& proof = bundle["proofs"][party];
      // The contract review of this party's proof.
      in.shaTexts.push_back(zel::canonicalText(contract["chainProfile"]));
      in.shaTexts.push_back(without(contract["preflight"], "preflightHash"));
      in.shaTexts.push_back(zel::canonicalText(contract["snapshot"]));
      in.shaTexts.push_back(zel::canonicalText(contract["feePolicy"]));
      for (const char* role : kParties) {
        const std::string tweakText =
            zel::canonicalText(MarketFixture::tweakObject(contract, role));
        in.shaTexts.push_back(tweakText);
        in.keyTexts.push_back(contract["keys"][role]);
        in.tweaks.push_back(zel::sha256(zel::asBytes(tweakText)));
      }
      in.shaTexts.push_back(zel::canonicalText(contract["orderKeys"]));
      in.shaTexts.push_back(zel::canonicalText(contract["orderKeys"]));
      in.shaTexts.push_back(std::string(script->begin(), script->end()));
      for (const char* role : {"buyer", "seller"}) {
        const auto key = zel::hexDecode(contract["keys"][role].get<std::string>());
        in.payoutKeys.emplace_back(key->begin(), key->end());
      }
      in.shaTexts.push_back(zel::canonicalText(contract["payoutScripts"]));
      in.shaTexts.push_back(zel::canonicalText(contract["payoutScripts"]));
      in.shaTexts.push_back(contractBody);
      in.shaTexts.push_back(std::string(zel::kContractMessagePrefix) + "\n" +
                            zel::canonicalText(proof["challenge"]));
      // Its verification.
      in.proofKeys.push_back(contract["keys"][party]);
      in.messages.push_back(MarketFixture::contractMessage(proof["challenge"]));
      in.signatures.push_back(*zel::base64Decode(proof["signature"].get<std::string>()));
    }
    // Receipt and terms.
    for (const char* party : kParties) {
      in.shaTexts.push_back(zel::canonicalText(bundle["proofs"][party]));
    }
    in.shaTexts.push_back(without(bundle["receipt"], "receiptHash"));
    in.shaTexts.push_back(zel::canonicalText(bundle["receipt"]));
    in.shaTexts.push_back(zel::canonicalText(bundle["receipt"]));
    in.shaTexts.push_back(without(request["terms"], "fundingTermsHash"));
    in.shaTexts.push_back(zel::canonicalText(request["terms"]));
    in.shaTexts.push_back(zel::canonicalText(request["terms"]));
    return in;
  }();
  return prepared;
}

void BM_funding_parse(benchmark::State& state) {
  const Inputs& in = inputs();
  const std::string market = zel::test::fixturePublicKey("market");
  const std::string buyer = zel::test::fixturePublicKey("buyer");
  for (auto _ : state) {
    const auto review = zel::ProductionFundingReview::parse(
        in.fixture.settings, in.text, in.contractHash, in.termsHash, market,
        in.fixture.fundingNow(), buyer, "buyer");
    benchmark::DoNotOptimize(&review);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_funding_parse)->Unit(benchmark::kMicrosecond);

void BM_funding_floor(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    for (const auto& text : in.shaTexts) benchmark::DoNotOptimize(zel::sha256(zel::asBytes(text)));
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
BENCHMARK(BM_funding_floor)->Unit(benchmark::kMicrosecond);

}  // namespace
