// The funding review of a complete request, compared with a floor that runs the same
// cryptographic work over the same bytes without any JSON: per contract review the SHA-256 passes
// of its hashes, three key decodings and tweak additions of the order keys, two HASH160 of the
// payout keys; per party the decoding of its key and one signature verification; and the
// funding level's hashes of proofs, receipt and terms.
#include <benchmark/benchmark.h>

#include "review_floor.h"

namespace {

using zel::bench::FundingBenchCase;

const FundingBenchCase& inputs() {
  static const FundingBenchCase prepared;
  return prepared;
}

void BM_funding_parse(benchmark::State& state) {
  const FundingBenchCase& in = inputs();
  for (auto _ : state) {
    const auto review = in.review();
    benchmark::DoNotOptimize(&review);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_funding_parse)->Unit(benchmark::kMicrosecond);

void BM_funding_floor(benchmark::State& state) {
  const FundingBenchCase& in = inputs();
  for (auto _ : state) in.floor.run();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_funding_floor)->Unit(benchmark::kMicrosecond);

}  // namespace
