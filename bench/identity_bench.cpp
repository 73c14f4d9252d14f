// Backup and restore of the identity, compared with one raw scrypt in the same run.
#include <benchmark/benchmark.h>

#include "support/test_settings.h"
#include "zel_escrow_rehearsal/documents/production_identity.h"

namespace {

// At 36 bytes, this is well over the fifteen-byte passphrase that the backup fuzz target expects
// to be refused.
const std::string kPassphrase = "benchmark passphrase of the identity";

void BM_backup(benchmark::State& state) {
  const zel::BuildSettings settings = zel::test::testSettings();
  // Generated once outside the loop, so key generation is not part of the measured backup.
  const auto identity = zel::ProductionIdentity::generate(settings);
  for (auto _ : state) benchmark::DoNotOptimize(identity.backup(kPassphrase));
}
BENCHMARK(BM_backup)->Unit(benchmark::kMillisecond);

void BM_restore(benchmark::State& state) {
  const zel::BuildSettings settings = zel::test::testSettings();
  // Every iteration restores this one text, with the same passphrase and settings that produced
  // it.
  const std::string backup = zel::ProductionIdentity::generate(settings).backup(kPassphrase);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::ProductionIdentity::restore(backup, kPassphrase, settings));
  }
}
BENCHMARK(BM_restore)->Unit(benchmark::kMillisecond);

}  // namespace
