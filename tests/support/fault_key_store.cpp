#include "support/fault_key_store.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QTimer>
#include <memory>

#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// A timer of the calling thread awaited as a future: only QCoro's header-only parts, which are
// all the Windows build has.
QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> elapsed = promise->future();
  QTimer::singleShot(delay, [promise] { promise->finish(); });
  co_await elapsed;
}

}  // namespace

FaultKeyStore::FaultKeyStore() = default;
FaultKeyStore::~FaultKeyStore() = default;

void FaultKeyStore::hold() {
  if (gate_) return;
  gate_.emplace();
  gate_->start();
  gateFuture_ = gate_->future();
}

void FaultKeyStore::release() {
  if (!gate_) return;
  gate_->finish();
  gate_.reset();
  gateFuture_ = QFuture<void>();
}

std::exception_ptr FaultKeyStore::decide(const Call& call) {
  calls.push_back(call);
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    if (it->operation == call.operation) {
      std::exception_ptr failure = it->failure;
      queued_.erase(it);
      return failure;
    }
  }
  return fault ? fault(call) : nullptr;
}

// Always suspends at least once, like a real store, then waits out the delay and any hold.
QCoro::Task<void> FaultKeyStore::settle(std::exception_ptr failure) {
  const bool gated = gate_.has_value();
  QFuture<void> gate = gateFuture_;
  co_await sleepFor(delay);
  if (gated && !gate.isFinished()) {
    ++held_;
    co_await gate;
    --held_;
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<std::optional<SecretText>> FaultKeyStore::read(std::string storageNamespace) {
  // Decided in its own statement: this compiler mishandles temporaries that carry strings
  // inside a co_await expression.
  const Call call{Operation::read, storageNamespace, {}, reads++};
  co_await settle(decide(call));
  const auto found = records.find(storageNamespace);
  if (found == records.end()) co_return std::nullopt;
  co_return SecretText::copyOf(found->second);
}

QCoro::Task<void> FaultKeyStore::write(std::string storageNamespace, std::string text) {
  const Call call{Operation::write, storageNamespace, text, writes++};
  co_await settle(decide(call));
  const auto found = records.find(storageNamespace);
  if (found != records.end()) {
    if (found->second == text) co_return;
    throw StateFailure("Existing identity record cannot be replaced");
  }
  records.emplace(std::move(storageNamespace), std::move(text));
  ++recordsWritten;
}

}  // namespace zel
