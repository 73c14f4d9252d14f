/*
 * Keeps records in a map and decides each call's fate when it is made, but applies it when the
 * call completes. Read and write run the same sequence: planned() takes a matching plan, decide()
 * logs the call and picks a failure, settle() waits out delay and hold and throws that failure,
 * and only then are the records touched. The order matters because plans are matched by counting
 * the calls already logged.
 */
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

FaultKeyStore::FaultKeyStore(Completion completion) : completion(completion) {}
FaultKeyStore::~FaultKeyStore() = default;

void FaultKeyStore::hold() {
  // A second hold() while one is active changes nothing; calls keep waiting on the same gate.
  if (gate_) return;
  gate_.emplace();
  gate_->start();
  gateFuture_ = gate_->future();
}

void FaultKeyStore::release() {
  if (!gate_) return;
  // Finished before it is destroyed, since a QPromise destroyed unfinished cancels its future.
  // Waiting calls hold their own copy of the future.
  gate_->finish();
  gate_.reset();
  gateFuture_ = QFuture<void>();
}

void FaultKeyStore::plan(Operation operation, std::string storageNamespace, int nth, Effect effect,
                         std::string text) {
  // Turned into an absolute index: after two writes on a namespace, nth 1 gives 2 + 1 = 3, the
  // second write from now.
  const int index = count(operation, storageNamespace) + nth;
  plans_.push_back({operation, std::move(storageNamespace), index, effect, std::move(text)});
}

int FaultKeyStore::count(Operation operation, const std::string& storageNamespace) const {
  int n = 0;
  for (const Call& call : calls) {
    n += call.operation == operation && call.storageNamespace == storageNamespace;
  }
  return n;
}

// Taken before the call is logged, while count() still gives the call's own index.
std::optional<FaultKeyStore::Planned> FaultKeyStore::planned(const Call& call) {
  const int index = count(call.operation, call.storageNamespace);
  for (auto it = plans_.begin(); it != plans_.end(); ++it) {
    if (it->operation == call.operation && it->storageNamespace == call.storageNamespace &&
        it->index == index) {
      Planned found = std::move(*it);
      plans_.erase(it);
      return found;
    }
  }
  return std::nullopt;
}

// The queue wins over a plan, and a plan over the fault function. A plan matched to this call is
// already used up even when a queued failure wins.
std::exception_ptr FaultKeyStore::decide(const Call& call, const std::optional<Planned>& plan) {
  calls.push_back(call);
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    if (it->operation == call.operation) {
      std::exception_ptr failure = it->failure;
      queued_.erase(it);
      return failure;
    }
  }
  if (plan && plan->effect == Effect::fail) {
    return std::make_exception_ptr(
        StateFailure(call.operation == Operation::read ? "disk unavailable" : "disk full"));
  }
  return fault ? fault(call) : nullptr;
}

// Suspends at least once, like a real store (unless told to complete at once), then waits out
// the delay and any hold.
QCoro::Task<void> FaultKeyStore::settle(std::exception_ptr failure) {
  // Taken before the delay, so a hold() made during it does not catch this call, and a release()
  // during it lets the call through without being counted as held.
  const bool gated = gate_.has_value();
  QFuture<void> gate = gateFuture_;
  if (completion == Completion::later) co_await sleepFor(delay);
  if (gated && !gate.isFinished()) {
    ++held_;
    co_await gate;
    --held_;
  }
  // Thrown after the waiting, so a failing call takes as long as a successful one.
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<std::optional<SecretText>> FaultKeyStore::read(std::string storageNamespace) {
  // Decided in statements of their own: this compiler mishandles temporaries that carry strings
  // inside a co_await expression.
  const Call call{Operation::read, storageNamespace, {}, reads++};
  const std::optional<Planned> plan = planned(call);
  const std::exception_ptr failure = decide(call, plan);
  co_await settle(failure);
  // The replacement is stored first and then read back below, so this read and later ones see the
  // other text.
  if (plan && plan->effect == Effect::replace) records[storageNamespace] = plan->text;
  const auto found = records.find(storageNamespace);
  if (found == records.end()) co_return std::nullopt;
  co_return SecretText::copyOf(found->second);
}

QCoro::Task<void> FaultKeyStore::write(std::string storageNamespace, std::string text) {
  const Call call{Operation::write, storageNamespace, text, writes++};
  const std::optional<Planned> plan = planned(call);
  const std::exception_ptr failure = decide(call, plan);
  co_await settle(failure);
  if (plan && plan->effect == Effect::lose) co_return;
  // Checked after the wait. Of two waiting writes with different texts, the first to resume stores
  // its record and the other is refused.
  const auto found = records.find(storageNamespace);
  if (found != records.end()) {
    if (found->second == text) co_return;
    throw StateFailure("Existing identity record cannot be replaced");
  }
  records.emplace(std::move(storageNamespace), std::move(text));
  ++recordsWritten;
}

}  // namespace zel
