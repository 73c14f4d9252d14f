#pragma once
// An in-memory KeyStore for session tests. It keeps the real store's write-once rule (identical
// text: nothing written; different text: "Existing identity record cannot be replaced"), always
// completes later on the calling thread's event loop, and can be told to fail, delay or hold
// any operation.
//
//   FaultKeyStore store;
//   store.records["zel_production_identity_v1_..."] = backupText;  // seed without a call
//   store.failNext(FaultKeyStore::Operation::write, std::runtime_error("disk full"));
//   store.delay = std::chrono::milliseconds(50);     // every call completes 50 ms later
//   store.hold();  ... store.release();              // park calls until released
//   EXPECT_EQ(store.recordsWritten, 1);
//
// The store must outlive every call made on it.
#include <QEventLoop>
#include <QFuture>
#include <QPromise>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "zel_escrow_rehearsal/key_store.h"

namespace zel {

class FaultKeyStore : public KeyStore {
 public:
  enum class Operation { read, write };

  struct Call {
    Operation operation;
    std::string storageNamespace;
    std::string text;  // the text given to a write; empty for reads
    int index;         // how many earlier calls of the same operation there were
  };

  FaultKeyStore();
  ~FaultKeyStore() override;

  QCoro::Task<std::optional<SecretText>> read(std::string storageNamespace) override;
  QCoro::Task<void> write(std::string storageNamespace, std::string text) override;

  // The stored records; tests may read and change them directly.
  std::map<std::string, std::string> records;
  // Every call in order, as made.
  std::vector<Call> calls;
  int reads = 0;           // read calls made
  int writes = 0;          // write calls made
  int recordsWritten = 0;  // writes that stored a new record

  // Decides each call's outcome when it is made: return an exception to make the call fail
  // (after its delay), or nullptr to let it run. Checked after the failNext queue.
  std::function<std::exception_ptr(const Call&)> fault;
  // The next `times` calls of the operation fail with a copy of `failure`.
  template <class Failure>
  void failNext(Operation operation, const Failure& failure, int times = 1) {
    for (int i = 0; i < times; ++i)
      queued_.push_back({operation, std::make_exception_ptr(failure)});
  }

  // Every call waits this long (on a timer of the calling thread) before it takes effect.
  std::chrono::milliseconds delay{0};
  // Calls made from now on wait, after their delay, until release(). Calls already waiting
  // are not affected by a later hold().
  void hold();
  void release();
  // Calls currently waiting for release().
  int held() const noexcept { return held_; }

 private:
  QCoro::Task<void> settle(std::exception_ptr failure);
  std::exception_ptr decide(const Call& call);

  struct Queued {
    Operation operation;
    std::exception_ptr failure;
  };
  std::vector<Queued> queued_;
  std::optional<QPromise<void>> gate_;
  QFuture<void> gateFuture_;
  int held_ = 0;
};

// Runs a task to its end in a nested event loop and gives its result or rethrows its failure.
// (QCoro::waitFor of this QCoro version never returns when the task fails.)
template <class T>
T runTask(QCoro::Task<T> task) {
  QEventLoop loop;
  bool finished = false;
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  auto body = [&]() -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
      } else {
        result.emplace(co_await task);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
    loop.quit();
  };
  QCoro::Task<void> running = body();
  if (!finished) loop.exec();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace zel
