#pragma once
// The recovery check record: a note, signed by the identity, that its backup was checked on this
// device. Building and checking it is pure; the session stores and reads it.
#include <cstddef>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/documents/production_identity.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

inline constexpr std::string_view kIdentityNamespacePrefix = "zel_production_identity_v1_";
inline constexpr std::string_view kRecoveryNamespaceSuffix = "_recovery_check_v1";
inline constexpr std::string_view kRecoveryCheckSchema = "zel-local-recovery-check-v1";
inline constexpr std::string_view kRecoveryCheckPurpose = "remember-local-backup-check-not-payment";
inline constexpr std::size_t kRecoveryCheckMaxLength = 2048;  // UTF-16 code units

// The identity namespace of a build: the prefix and the digest of {role, origin, chain}, so builds
// of another role, origin or chain never share a record.
std::string identityNamespaceFor(std::string_view role, std::string_view origin);

// The record's body, members in their written order. The backup is hashed as a JSON value, so
// its formatting does not matter; a text that is not JSON fails in the JSON reader.
Json recoveryCheckBody(std::string_view backupText, std::string_view identityNamespace,
                       std::string_view publicKey);

// The compact record text for the identity's backup: the body, in the identity's own namespace,
// and its deterministic signature, so checking the same backup again gives the identical text.
std::string recoveryCheckRecord(std::string_view backupText, const ProductionIdentity& identity);

// Whether a stored record is a check of this backup signed by this identity: at most 2048
// characters, exactly `body` and `signature`, the expected body by value and a valid signature
// over its digest. Any fault answers no.
[[nodiscard]] bool isRecoveryCheckOf(std::string_view record, std::string_view backupText,
                                     const ProductionIdentity& identity) noexcept;

}  // namespace zel
