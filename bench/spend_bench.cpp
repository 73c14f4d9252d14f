// The spend review of a complete payout request, compared with a floor that runs the same
// cryptographic work over the same bytes without any JSON or checks: for each of the three
// funding reviews, its three contract reviews (the SHA-256 passes of their hashes, the key
// decodings and tweak additions of the order keys, HASH160 of the payout keys, one signature
// verification) and its own hashes of proofs, receipt and terms; then the payout level's
// hashes of the request and the authorization, the three funding proof verifications, the
// payout list digests and the hashes of the unsigned transaction and the escrow script.
#include <benchmark/benchmark.h>

#include "review_floor.h"

namespace {

using zel::bench::SpendBenchCase;

const SpendBenchCase& inputs() {
  static const SpendBenchCase prepared;
  return prepared;
}

void BM_spend_parse(benchmark::State& state) {
  const SpendBenchCase& in = inputs();
  for (auto _ : state) {
    const auto review = in.review();
    benchmark::DoNotOptimize(&review);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.documents.text.size()));
}
BENCHMARK(BM_spend_parse)->Unit(benchmark::kMicrosecond);

void BM_spend_floor(benchmark::State& state) {
  const SpendBenchCase& in = inputs();
  for (auto _ : state) in.floor.run();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.documents.text.size()));
}
BENCHMARK(BM_spend_floor)->Unit(benchmark::kMicrosecond);

}  // namespace
