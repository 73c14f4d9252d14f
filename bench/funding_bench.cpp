// The funding review of a complete request, compared with a floor that runs the same
// cryptographic work over the same bytes without any JSON: per contract review the SHA-256 passes
// of its hashes, three key decodings and tweak additions of the order keys, two HASH160 of the
// payout keys; per party the decoding of its key and one signature verification; and the
// funding level's hashes of proofs, receipt and terms.
#include <benchmark/benchmark.h>

#include <string>

#include "review_floor.h"
#include "support/market_fixture.h"
#include "zel_escrow_rehearsal/production_funding.h"

namespace {

using zel::Json;

struct Inputs {
  zel::test::MarketFixture fixture;
  std::string text;
  std::string contractHash;
  std::string termsHash;
  zel::bench::FloorWork floor;  // prepared once
};

const Inputs& inputs() {
  static const Inputs prepared = [] {
    Inputs in;
    in.text = in.fixture.fundingRequestText("buyer");
    in.contractHash = in.fixture.contractHash();
    in.termsHash = in.fixture.fundingTermsHash();
    in.floor.addFundingReview(Json::parse(in.text));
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
  for (auto _ : state) in.floor.run();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_funding_floor)->Unit(benchmark::kMicrosecond);

}  // namespace
