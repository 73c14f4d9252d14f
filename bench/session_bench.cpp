// Unlock and recovery verification end to end through the session, to compare with one raw
// scrypt (BM_raw_scrypt_sodium) in the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_application.h"
#include "support/run_task.h"
#include "support/test_settings.h"
#include "zel_escrow_desktop/data_protection.h"
#include "zel_escrow_desktop/desktop_key_store.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace {

const std::string kPassphrase = "benchmark passphrase of the session";

using zel::bench::ensureApplication;

// Runs a session operation to its end; false (and the benchmark skipped) when it failed.
bool complete(benchmark::State& state, QCoro::Task<void> task) {
  try {
    zel::runTask(std::move(task));
    return true;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  return false;
}

std::shared_ptr<const zel::DataProtection> protectionIn(const QTemporaryDir& folder) {
#ifdef _WIN32
  (void)folder;
  return zel::userDataProtection();
#else
  // A key file of its own, so the run never touches the user's protection key.
  return zel::keyFileDataProtection(std::filesystem::path(folder.path().toStdString()) /
                                    "data-protection.key");
#endif
}

// A real store in a temporary folder holding a restored identity and its recovery check, and a
// session opened on it.
struct Prepared {
  QTemporaryDir folder;
  zel::DesktopKeyStore store{
      std::filesystem::path(folder.path().toStdString()) / "ZelMarket" / "Signer",
      protectionIn(folder)};
  zel::BuildSettings settings = zel::test::testSettings();
  std::string backup = zel::ProductionIdentity::generate(settings).backup(kPassphrase);
  zel::ProductionIdentitySession session{store, settings};

  bool prepare(benchmark::State& state) {
    if (!folder.isValid()) {
      state.SkipWithError("no temporary folder");
      return false;
    }
    return complete(state, session.open()) &&
           complete(state, session.restoreEmpty(backup, kPassphrase));
  }
};

void BM_unlock(benchmark::State& state) {
  ensureApplication();
  Prepared prepared;
  if (!prepared.prepare(state)) return;
  for (auto _ : state) {
    if (!complete(state, prepared.session.unlock(kPassphrase))) break;
    if (!prepared.session.recoveryVerified()) state.SkipWithError("unlock did not verify");
  }
}
BENCHMARK(BM_unlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_verify_recovery(benchmark::State& state) {
  ensureApplication();
  Prepared prepared;
  if (!prepared.prepare(state)) return;
  for (auto _ : state) {
    if (!complete(state, prepared.session.verifyRecovery(prepared.backup, kPassphrase))) break;
  }
}
BENCHMARK(BM_verify_recovery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
