#pragma once
// The one path to the production identity: opens the store, creates, restores, unlocks and
// verifies the identity, and drops the key whenever the screen locks.
#include <QCoro/QCoroTask>
#include <QFuture>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/session/key_store.h"
#include "zel_escrow_rehearsal/documents/production_identity.h"
#include "zel_escrow_rehearsal/documents/production_recovery_check.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

inline constexpr std::string_view kEnrollmentSchema = "zel-production-enrollment-v1";

inline constexpr std::string_view kCancelledByLocking = "Identity operation cancelled by locking.";
inline constexpr std::string_view kStorageNotOpened =
    "Production identity storage could not be opened. No key was created or replaced.";
inline constexpr std::string_view kCreateNeedsEmptyStorage =
    "Open empty production storage before explicitly creating an identity.";
inline constexpr std::string_view kIdentityExists = "A production identity already exists.";
inline constexpr std::string_view kOpenStorageFirst = "Open production storage first.";
inline constexpr std::string_view kNoIdentityFound = "No production identity found.";
inline constexpr std::string_view kChangedDuringUnlock = "Stored identity changed during unlock.";
inline constexpr std::string_view kRestoreFirst = "Restore into empty storage explicitly first.";
inline constexpr std::string_view kRecoveryMismatch =
    "Recovery does not match the saved production identity.";
inline constexpr std::string_view kChangedDuringRecovery =
    "Stored identity changed during recovery.";
inline constexpr std::string_view kImportNeedsEmptyStorage =
    "Recovery import requires explicitly opened empty storage.";
inline constexpr std::string_view kNeverOverwrite =
    "Recovery never overwrites an existing identity.";
inline constexpr std::string_view kUnlockBeforeExport =
    "Unlock before exporting the encrypted backup.";
inline constexpr std::string_view kStoredIdentityChanged = "Stored identity changed.";
inline constexpr std::string_view kVerifyBeforeEnrollment =
    "Verify production recovery before exporting enrollment.";

// Lives as long as the process and is used only from the user-interface thread. Operations that
// complete later take their arguments by value; a lock() at any moment makes a running one fail
// at its next step without touching the session any further.
class ProductionIdentitySession {
 public:
  // Runs the identity context check on the settings; the store must outlive the session.
  ProductionIdentitySession(KeyStore& store, const BuildSettings& settings);
  ProductionIdentitySession(const ProductionIdentitySession&) = delete;
  ProductionIdentitySession& operator=(const ProductionIdentitySession&) = delete;

  QCoro::Task<void> open();
  // Gives the new backup text; the session stays locked until that backup is verified.
  QCoro::Task<std::string> create(std::string passphrase);
  QCoro::Task<void> unlock(std::string passphrase);
  QCoro::Task<void> verifyRecovery(std::string backupText, std::string passphrase);
  QCoro::Task<void> restoreEmpty(std::string backupText, std::string passphrase);
  QCoro::Task<std::string> exportBackup();

  void lock();
  Json enrollment() const;
  std::optional<std::string> publicKey() const;

  // Signing operations: each refuses unless an identity is unlocked and its recovery verified,
  // then parses the request with the document's own parser and signs with the unlocked key.
  Json signReview(std::string_view requestText, bool confirmed, std::string_view contractHash,
                  std::int64_t now) const;
  Json signFunding(std::string_view requestText, bool confirmed, std::string_view contractHash,
                   std::string_view fundingTermsHash, std::int64_t now) const;
  Json signSpend(std::string_view requestText, bool confirmed, std::string_view contractHash,
                 std::string_view fundingTermsHash, std::string_view payoutRequestHash) const;
  Json signWithdrawal(std::string_view requestText, bool confirmed, std::string_view destination,
                      std::string_view requestHash, std::string_view feeSats) const;
  // This build never signs dispute resolutions.
  [[noreturn]] Json signResolution(std::string_view requestText, std::string_view contractHash,
                                   std::string_view decisionHash, std::string_view fundingTermsHash,
                                   std::int64_t now) const;

  const std::string& role() const noexcept { return settings_.role; }
  const std::string& origin() const noexcept { return settings_.marketOrigin; }
  const BuildSettings& settings() const noexcept { return settings_; }
  const std::string& identityNamespace() const noexcept { return namespace_; }
  const std::string& recoveryNamespace() const noexcept { return recoveryNamespace_; }

  bool storageOpened() const noexcept { return storageOpened_; }
  bool identitySaved() const noexcept { return identitySaved_; }
  bool unlocked() const noexcept { return identity_.has_value(); }
  bool recoveryVerified() const noexcept { return recoveryVerified_; }
  // What every signing step needs: an identity unlocked, and its recovery verified.
  bool canSign() const noexcept { return unlocked() && recoveryVerified(); }
  std::uint64_t lockGeneration() const noexcept { return lockGeneration_; }

 protected:
  // The guard of every signing operation: the unlocked identity when its recovery is verified,
  // otherwise a StateFailure with the caller's own refusal.
  const ProductionIdentity& _verifiedIdentity(std::string_view refusal) const;

 private:
  struct QueueEntry {
    QFuture<void> done;
    std::uint64_t ticket = 0;
  };
  class QueueTurn;

  void _current(std::uint64_t generation) const;
  QCoro::Task<std::optional<SecretText>> _read(std::string storageNamespace);
  QCoro::Task<void> _write(std::string storageNamespace, std::string text);
  // Reads the identity record again: whether it is still exactly this text.
  QCoro::Task<bool> _holds(SecretText text);
  // Refuses with `refusal` unless the record is still this text, then checks for a lock.
  QCoro::Task<void> _stillHolds(SecretText text, std::string_view refusal,
                                std::uint64_t generation);
  template <typename Action>
  auto _exclusive(Action action) -> decltype(action());
  // Signs the check record at once, then saves it; the key is not needed once this returns.
  QCoro::Task<void> _rememberRecovery(std::string_view backupText,
                                      const ProductionIdentity& identity, std::uint64_t generation);
  QCoro::Task<void> _saveRecoveryCheck(std::string record, std::uint64_t generation);
  // Whether the stored check record is one of this backup by this identity. The identity must
  // outlive the task: callers await it at once.
  QCoro::Task<bool> _rememberedRecovery(SecretText backupText, const ProductionIdentity& identity);

  // Namespace -> completion of the last operation queued for it, shared by every session.
  static std::map<std::string, QueueEntry>& _locks();

  KeyStore& store_;
  const BuildSettings settings_;
  const std::string namespace_;
  const std::string recoveryNamespace_;
  std::optional<ProductionIdentity> identity_;
  bool storageOpened_ = false;
  bool identitySaved_ = false;
  bool recoveryVerified_ = false;
  std::uint64_t lockGeneration_ = 0;
};

}  // namespace zel
