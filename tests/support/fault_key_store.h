#pragma once
// An in-memory KeyStore for session tests. It keeps the real store's write-once rule (identical
// text: nothing written; different text: "Existing identity record cannot be replaced"),
// completes later on the calling thread's event loop (or at once, when asked), and can be told
// to fail, delay, hold, lose or race any operation.
//
//   FaultKeyStore store;
//   store.records["zel_production_identity_v1_..."] = backupText;  // seed without a call
//   store.failNext(FaultKeyStore::Operation::write, std::runtime_error("disk full"));
//   store.plan(FaultKeyStore::Operation::read, ns, 1, FaultKeyStore::Effect::replace, other);
//   store.delay = std::chrono::milliseconds(50);     // every call completes 50 ms later
//   FaultKeyStore atOnce(FaultKeyStore::Completion::atOnce);  // calls done before they return
//   store.hold();  ... store.release();              // park calls until released
//   EXPECT_EQ(store.recordsWritten, 1);
//
// The store must outlive every call made on it.
#include <QFuture>
#include <QPromise>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zel_escrow_rehearsal/session/key_store.h"

namespace zel {

class FaultKeyStore : public KeyStore {
 public:
  enum class Operation { read, write };
  enum class Completion {
    later,   // every call suspends first and completes on the event loop, like the real store
    atOnce,  // calls take effect before they return, with no delay; a hold still parks them
  };
  // What a planned call does instead of its normal work.
  enum class Effect {
    fail,     // fails with a StateFailure ("disk unavailable" reading, "disk full" writing)
    lose,     // a write that reports success and stores nothing
    replace,  // a read that finds the record replaced by another process's text
  };

  struct Call {
    Operation operation;
    std::string storageNamespace;
    std::string text;  // the text given to a write; empty for reads
    int index;         // how many earlier calls of the same operation there were
  };

  explicit FaultKeyStore(Completion completion = Completion::later);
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
  // (after its delay), or nullptr to let it run. Checked after the failNext queue and plan().
  std::function<std::exception_ptr(const Call&)> fault;
  // The next `times` calls of the operation fail with a copy of `failure`.
  template <class Failure>
  void failNext(Operation operation, const Failure& failure, int times = 1) {
    for (int i = 0; i < times; ++i)
      queued_.push_back({operation, std::make_exception_ptr(failure)});
  }

  // The nth call (from 0, counted from now) of the operation on the namespace gets the effect;
  // `text` is the record a replace leaves behind.
  void plan(Operation operation, std::string storageNamespace, int nth, Effect effect,
            std::string text = {});
  // Calls of the operation on the namespace made so far.
  int count(Operation operation, const std::string& storageNamespace) const;

  Completion completion;
  // With Completion::later, every call waits this long (on a timer of the calling thread)
  // before it takes effect.
  std::chrono::milliseconds delay{0};
  // Calls made from now on wait, after their delay, until release(). Calls already waiting
  // are not affected by a later hold().
  void hold();
  void release();
  // Calls currently waiting for release().
  int held() const noexcept { return held_; }

 private:
  struct Planned {
    Operation operation;
    std::string storageNamespace;
    int index;  // among the calls of the operation on the namespace
    Effect effect;
    std::string text;
  };
  struct Queued {
    Operation operation;
    std::exception_ptr failure;
  };

  QCoro::Task<void> settle(std::exception_ptr failure);
  std::exception_ptr decide(const Call& call, const std::optional<Planned>& plan);
  std::optional<Planned> planned(const Call& call);

  std::vector<Queued> queued_;
  std::vector<Planned> plans_;
  std::optional<QPromise<void>> gate_;
  QFuture<void> gateFuture_;
  int held_ = 0;
};

}  // namespace zel
