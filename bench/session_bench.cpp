// Unlock and recovery verification end to end through the session, to compare with one raw
// scrypt (BM_raw_scrypt_sodium) in the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "support/test_settings.h"
#include "zel_escrow_rehearsal/production_identity_session.h"

namespace {

const std::string kPassphrase = "benchmark passphrase of the session";

// Workers report back through the event loop, so the run needs an application object.
void ensureApplication() {
  static int argc = 1;
  static char name[] = "zel_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives for the process
}

class MemoryKeyStore : public zel::KeyStore {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string storageNamespace) override {
    const auto found = records_.find(storageNamespace);
    if (found == records_.end()) co_return std::nullopt;
    co_return std::optional<std::string>(found->second);  // a plain lvalue would be moved from
  }
  QCoro::Task<void> write(std::string storageNamespace, std::string text) override {
    records_.emplace(std::move(storageNamespace), std::move(text));
    co_return;
  }

 private:
  std::map<std::string, std::string> records_;
};

struct Settled {
  std::exception_ptr failure;
};

QCoro::Task<Settled> settle(QCoro::Task<void> task) {
  Settled out;
  try {
    co_await task;
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// Runs a session operation to its end; false (and the benchmark skipped) when it failed.
bool complete(benchmark::State& state, QCoro::Task<void> task) {
  const Settled settled = QCoro::waitFor(settle(std::move(task)));
  if (!settled.failure) return true;
  try {
    std::rethrow_exception(settled.failure);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  return false;
}

// A store holding a restored identity and its recovery check, and a session opened on it.
struct Prepared {
  zel::BuildSettings settings = zel::test::testSettings();
  std::string backup = zel::ProductionIdentity::generate(settings).backup(kPassphrase);
  MemoryKeyStore store;
  zel::ProductionIdentitySession session{store, settings};

  bool prepare(benchmark::State& state) {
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
