// The spend review of a complete payout request, compared with a floor that runs the same
// cryptographic work over the same bytes without any JSON or checks: for each of the three
// funding reviews, its three contract reviews (the SHA-256 passes of their hashes, the key
// decodings and tweak additions of the order keys, HASH160 of the payout keys, one signature
// verification) and its own hashes of proofs, receipt and terms; then the payout level's
// hashes of the request and the authorization, the three funding proof verifications, the
// payout list digests and the hashes of the unsigned transaction and the escrow script.
#include <benchmark/benchmark.h>

#include <string>

#include "review_floor.h"
#include "support/spend_fixture.h"
#include "zel_escrow_rehearsal/production_funding.h"
#include "zel_escrow_rehearsal/production_spend.h"

namespace {

using zel::Json;
using zel::bench::FloorWork;
using zel::bench::kParties;
using zel::test::SpendFixture;

struct Inputs {
  SpendFixture fixture;
  std::string text;
  std::string contractHash;
  std::string termsHash;
  std::string requestHash;
  FloorWork floor;  // prepared once
};

const Inputs& inputs() {
  static const Inputs prepared = [] {
    Inputs in;
    const zel::test::SpendDocuments d = in.fixture.build();
    in.text = d.text;
    in.contractHash = d.contract["contractHash"];
    in.termsHash = d.authorization["terms"]["fundingTermsHash"];
    in.requestHash = d.request["requestHash"];

    const Json& authorization = d.authorization;
    in.floor.shaTexts.push_back(FloorWork::without(d.request, "requestHash"));
    in.floor.shaTexts.push_back(FloorWork::without(authorization, "authorizationHash"));
    for (const char* party : kParties) {
      in.floor.addFundingReview(authorization);
      const Json& proof = authorization["proofs"][party];
      in.floor.shaTexts.push_back(std::string(zel::kFundingMessagePrefix) + "\n" +
                                  zel::canonicalText(proof["challenge"]));
      in.floor.addVerification(d.contract["keys"][party],
                               SpendFixture::fundingMessage(proof["challenge"]),
                               proof["signature"]);
    }
    // The payout list against the request's copy, the transaction hash, the escrow script of
    // the PSBT review, the transaction id and the outputs the PSBT pays.
    in.floor.shaTexts.push_back(zel::canonicalText(d.payouts));
    in.floor.shaTexts.push_back(zel::canonicalText(d.transaction["outputs"]));
    in.floor.shaTexts.push_back(FloorWork::bytesText(d.unsignedBytes));
    in.floor.shaTexts.push_back(FloorWork::bytesText(in.fixture.witnessScript()));
    in.floor.sha2Texts.push_back(FloorWork::bytesText(d.unsignedBytes));
    Json outputs = Json::array();
    for (const Json& payout : d.payouts) {
      outputs.push_back(Json{{"script", payout["scriptPubKey"]}, {"sats", payout["sats"]}});
    }
    in.floor.shaTexts.push_back(zel::canonicalText(outputs));
    in.floor.shaTexts.push_back(zel::canonicalText(outputs));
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
        zel::ProductionSpendReview::parse(in.fixture.settings, in.text, in.contractHash,
                                          in.termsHash, market, in.requestHash, buyer, "buyer");
    benchmark::DoNotOptimize(&review);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_spend_parse)->Unit(benchmark::kMicrosecond);

void BM_spend_floor(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) in.floor.run();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_spend_floor)->Unit(benchmark::kMicrosecond);

}  // namespace
