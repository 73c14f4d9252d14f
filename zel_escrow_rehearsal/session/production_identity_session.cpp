#include "zel_escrow_rehearsal/session/production_identity_session.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace zel {
namespace {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;
};

template <typename T>
using OutcomeOf = std::shared_ptr<Outcome<T>>;

// Runs slow work on a worker thread. The work owns everything it reads; only its result (or its
// failure) comes back. The outcome travels in a shared box because results of a QFuture are
// copied and an identity cannot be.
// (Here and below, no lambda is built inside a co_await expression: GCC 12 destroys such a
// temporary twice.)
template <typename Work>
auto inBackground(Work work) -> QCoro::Task<OutcomeOf<std::invoke_result_t<Work&>>> {
  using T = std::invoke_result_t<Work&>;
  auto running = QtConcurrent::run([work = std::move(work)]() mutable {
    auto outcome = std::make_shared<Outcome<T>>();
    try {
      outcome->value.emplace(work());
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    return outcome;
  });
  co_return co_await running;
}

// Work for a worker: a new identity, of which only the sealed backup comes back.
auto creating(SecretText passphrase, BuildSettings settings) {
  return [secret = std::move(passphrase), settings = std::move(settings)] {
    return ProductionIdentity::generate(settings).backup(secret.view());
  };
}

// Work for a worker: the identity sealed in a backup text. The worker's copy of the text is
// wiped with the work.
auto restoring(SecretText backupText, SecretText passphrase, BuildSettings settings) {
  return [text = std::move(backupText), secret = std::move(passphrase),
          settings = std::move(settings)] {
    return ProductionIdentity::restore(text.view(), secret.view(), settings);
  };
}

// Moves the result out of the box, which the finished QFuture may still hold for a while.
template <typename T>
std::optional<T> release(Outcome<T>& outcome) {
  std::optional<T> value = std::move(outcome.value);
  outcome.value.reset();
  return value;
}

// The result of background work on this thread, or its failure raised here as the same exception.
template <typename T>
T take(Outcome<T>& outcome) {
  auto value = release(outcome);
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  return std::move(*value);
}

QFuture<void> completed() {
  QPromise<void> done;
  done.start();
  done.finish();
  return done.future();
}

[[noreturn]] void refuse(std::string_view message) {
  throw StateFailure(std::string(message));
}

const BuildSettings& checkedSettings(const BuildSettings& settings) {
  ProductionIdentity::_context(settings);
  return settings;
}

}  // namespace

// One place in a namespace's queue: waits for the operation queued before it and releases the
// next one when dropped, so the queue moves on after failures too.
class ProductionIdentitySession::QueueTurn {
 public:
  explicit QueueTurn(std::string storageNamespace) : namespace_(std::move(storageNamespace)) {
    static std::uint64_t tickets = 0;
    auto& locks = _locks();
    const auto found = locks.find(namespace_);
    previous_ = found != locks.end() ? found->second.done : completed();
    promise_.start();
    ticket_ = ++tickets;
    locks[namespace_] = QueueEntry{promise_.future(), ticket_};
  }
  ~QueueTurn() {
    promise_.finish();
    auto& locks = _locks();
    const auto found = locks.find(namespace_);
    if (found != locks.end() && found->second.ticket == ticket_) locks.erase(found);
  }
  QueueTurn(const QueueTurn&) = delete;
  QueueTurn& operator=(const QueueTurn&) = delete;

  const QFuture<void>& previous() const noexcept { return previous_; }

 private:
  std::string namespace_;
  QFuture<void> previous_;
  QPromise<void> promise_;
  std::uint64_t ticket_ = 0;
};

std::map<std::string, ProductionIdentitySession::QueueEntry>& ProductionIdentitySession::_locks() {
  static std::map<std::string, QueueEntry> locks;
  return locks;
}

// The action is kept in this frame until it completes, so an action that refers to its caller's
// frame (which awaits this one) stays valid.
template <typename Action>
auto ProductionIdentitySession::_exclusive(Action action) -> decltype(action()) {
  QueueTurn turn(namespace_);
  co_await turn.previous();
  co_return co_await action();
}

ProductionIdentitySession::ProductionIdentitySession(KeyStore& store, const BuildSettings& settings)
    : store_(store),
      settings_(checkedSettings(settings)),
      namespace_(identityNamespaceFor(settings_.role, settings_.marketOrigin)),
      recoveryNamespace_(namespace_ + std::string(kRecoveryNamespaceSuffix)) {}

void ProductionIdentitySession::lock() {
  ++lockGeneration_;
  identity_.reset();
  recoveryVerified_ = false;
}

void ProductionIdentitySession::_current(std::uint64_t generation) const {
  if (generation != lockGeneration_) refuse(kCancelledByLocking);
}

QCoro::Task<std::optional<SecretText>> ProductionIdentitySession::_read(
    std::string storageNamespace) {
  try {
    co_return co_await store_.read(std::move(storageNamespace));
  } catch (...) {
    throw IdentityFailure(IdentityProblem::read);
  }
}

QCoro::Task<void> ProductionIdentitySession::_write(std::string storageNamespace,
                                                    std::string text) {
  try {
    co_await store_.write(std::move(storageNamespace), std::move(text));
  } catch (...) {
    throw IdentityFailure(IdentityProblem::write);
  }
}

QCoro::Task<bool> ProductionIdentitySession::_holds(SecretText text) {
  const auto record = co_await _read(namespace_);
  co_return record == text;
}

QCoro::Task<void> ProductionIdentitySession::_stillHolds(SecretText text, std::string_view refusal,
                                                        std::uint64_t generation) {
  const bool held = co_await _holds(std::move(text));
  if (!held) refuse(refusal);
  _current(generation);
}

QCoro::Task<void> ProductionIdentitySession::open() {
  lock();
  storageOpened_ = false;
  identitySaved_ = false;
  const auto generation = lockGeneration_;
  bool saved = false;
  try {
    const auto record = co_await _read(namespace_);
    _current(generation);
    if (record) ProductionIdentity::inspect(record->view(), settings_);
    saved = record.has_value();
  } catch (const IdentityFailure&) {
    throw;
  } catch (...) {
    refuse(kStorageNotOpened);
  }
  identitySaved_ = saved;
  storageOpened_ = true;
}

QCoro::Task<std::string> ProductionIdentitySession::create(std::string passphrase) {
  SecretText secret(passphrase);
  const auto generation = lockGeneration_;
  const auto steps = [&]() -> QCoro::Task<std::string> {
    if (!storageOpened_ || identitySaved_ || identity_) refuse(kCreateNeedsEmptyStorage);
    _current(generation);
    const auto existing = co_await _read(namespace_);
    if (existing) refuse(kIdentityExists);
    _current(generation);
    auto making = inBackground(creating(std::move(secret), settings_));
    auto made = co_await making;
    // Wiping storage until it is handed over, so a refusal on the way leaves no copy behind.
    std::string madeText = take(*made);
    const SecretText backup(madeText);
    _current(generation);
    co_await _write(namespace_, std::string(backup.view()));
    identitySaved_ = true;
    const bool saved = co_await _holds(backup.copy());
    if (!saved) throw IdentityFailure(IdentityProblem::verifyWrite);
    _current(generation);
    co_return std::string(backup.view());
  };
  auto queued = _exclusive(steps);
  co_return co_await queued;
}

QCoro::Task<void> ProductionIdentitySession::unlock(std::string passphrase) {
  SecretText secret(passphrase);
  lock();
  const auto generation = lockGeneration_;
  const auto steps = [&]() -> QCoro::Task<void> {
    if (!storageOpened_) refuse(kOpenStorageFirst);
    _current(generation);
    const auto record = co_await _read(namespace_);
    if (!record) refuse(kNoIdentityFound);
    _current(generation);
    auto restoreTask = inBackground(restoring(record->copy(), std::move(secret), settings_));
    auto restored = co_await restoreTask;
    ProductionIdentity identity = take(*restored);
    _current(generation);
    co_await _stillHolds(record->copy(), kChangedDuringUnlock, generation);
    const bool remembered = co_await _rememberedRecovery(record->copy(), identity);
    _current(generation);
    co_await _stillHolds(record->copy(), kChangedDuringUnlock, generation);
    identity_.emplace(std::move(identity));
    identitySaved_ = true;
    recoveryVerified_ = remembered;
  };
  auto queued = _exclusive(steps);
  co_await queued;
}

QCoro::Task<void> ProductionIdentitySession::verifyRecovery(std::string backupText,
                                                            std::string passphrase) {
  SecretText pasted(backupText);
  SecretText secret(passphrase);
  lock();
  const auto generation = lockGeneration_;
  const auto steps = [&]() -> QCoro::Task<void> {
    if (!storageOpened_) refuse(kOpenStorageFirst);
    _current(generation);
    const auto record = co_await _read(namespace_);
    if (!record) refuse(kRestoreFirst);
    // Both derivations run at once; their failures are still reported stored record first.
    auto fromRecordTask = inBackground(restoring(record->copy(), secret.copy(), settings_));
    auto fromPasteTask = inBackground(restoring(std::move(pasted), std::move(secret), settings_));
    auto fromRecordOutcome = co_await fromRecordTask;
    auto fromPasteOutcome = co_await fromPasteTask;
    // Both results are taken before either failure is raised, so no key is left in a box.
    auto fromPaste = release(*fromPasteOutcome);
    ProductionIdentity fromRecord = take(*fromRecordOutcome);
    if (fromPasteOutcome->failure) std::rethrow_exception(fromPasteOutcome->failure);
    _current(generation);
    if (fromRecord.publicKey() != fromPaste->publicKey()) refuse(kRecoveryMismatch);
    co_await _stillHolds(record->copy(), kRecoveryMismatch, generation);
    co_await _rememberRecovery(record->view(), fromRecord, generation);
    co_await _stillHolds(record->copy(), kChangedDuringRecovery, generation);
    identity_.emplace(std::move(fromRecord));
    identitySaved_ = true;
    recoveryVerified_ = true;
  };
  auto queued = _exclusive(steps);
  co_await queued;
}

QCoro::Task<void> ProductionIdentitySession::restoreEmpty(std::string backupText,
                                                          std::string passphrase) {
  SecretText pasted(backupText);
  SecretText secret(passphrase);
  const auto generation = lockGeneration_;
  const auto steps = [&]() -> QCoro::Task<void> {
    if (!storageOpened_ || identitySaved_) refuse(kImportNeedsEmptyStorage);
    _current(generation);
    const auto existing = co_await _read(namespace_);
    if (existing) refuse(kNeverOverwrite);
    auto restoreTask = inBackground(restoring(pasted.copy(), std::move(secret), settings_));
    auto restored = co_await restoreTask;
    ProductionIdentity identity = take(*restored);
    _current(generation);
    // The pasted text itself is the record, so the user's copy and the stored one stay equal.
    // The store wipes the copy it is given.
    co_await _write(namespace_, std::string(pasted.view()));
    identitySaved_ = true;
    const bool saved = co_await _holds(pasted.copy());
    if (!saved) throw IdentityFailure(IdentityProblem::verifyWrite);
    _current(generation);
    co_await _rememberRecovery(pasted.view(), identity, generation);
    co_await _stillHolds(pasted.copy(), kChangedDuringRecovery, generation);
    identity_.emplace(std::move(identity));
    recoveryVerified_ = true;
  };
  auto queued = _exclusive(steps);
  co_await queued;
}

QCoro::Task<std::string> ProductionIdentitySession::exportBackup() {
  const auto generation = lockGeneration_;
  if (!identity_) refuse(kUnlockBeforeExport);
  const auto record = co_await _read(namespace_);
  _current(generation);
  if (record) {
    const Json stored = ProductionIdentity::inspect(record->view(), settings_);
    // The caller asked for the text itself.
    if (stored.at("publicKey") == identity_->publicKey()) co_return std::string(record->view());
  }
  refuse(kStoredIdentityChanged);
}

QCoro::Task<void> ProductionIdentitySession::_rememberRecovery(std::string_view backupText,
                                                               const ProductionIdentity& identity,
                                                               std::uint64_t generation) {
  // Deterministic signature: verifying the same identity again gives the identical record, which
  // the store accepts without writing.
  return _saveRecoveryCheck(recoveryCheckRecord(backupText, identity), generation);
}

QCoro::Task<void> ProductionIdentitySession::_saveRecoveryCheck(std::string record,
                                                                std::uint64_t generation) {
  _current(generation);
  std::optional<SecretText> readBack;
  try {
    co_await store_.write(recoveryNamespace_, record);
    readBack = co_await store_.read(recoveryNamespace_);
  } catch (...) {
    throw IdentityFailure(IdentityProblem::write);
  }
  if (readBack != record) throw IdentityFailure(IdentityProblem::verifyWrite);
  _current(generation);
}

QCoro::Task<bool> ProductionIdentitySession::_rememberedRecovery(
    SecretText backupText, const ProductionIdentity& identity) {
  const auto record = co_await _read(recoveryNamespace_);
  if (!record) co_return false;
  co_return isRecoveryCheckOf(record->view(), backupText.view(), identity);
}

Json ProductionIdentitySession::enrollment() const {
  const ProductionIdentity& identity = _verifiedIdentity(kVerifyBeforeEnrollment);
  Json record = Json::object();
  record["schema"] = std::string(kEnrollmentSchema);
  record["chainProfile"] = chainProfile();
  record["origin"] = identity.origin();
  record["role"] = identity.role();
  record["publicKey"] = identity.publicKey();
  record["recoveryVerifiedLocally"] = true;
  return record;
}

std::optional<std::string> ProductionIdentitySession::publicKey() const {
  if (!identity_) return std::nullopt;
  return identity_->publicKey();
}

const ProductionIdentity& ProductionIdentitySession::_verifiedIdentity(
    std::string_view refusal) const {
  if (!canSign()) refuse(refusal);
  return *identity_;
}

}  // namespace zel
