#pragma once
// The production identity: one secp256k1 key bound to the build's role and market origin, and
// its encrypted recovery backup.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/crypto.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {

// Why an identity operation refused, each with the sentence the home screen shows.
// Declared in the order the home screen relies on.
enum class IdentityProblem {
  passphrase,
  backup,
  role,
  origin,
  format,
  decrypt,
  read,
  write,
  verifyWrite
};

const char* identityProblemName(IdentityProblem problem);
const char* identityProblemMessage(IdentityProblem problem);

class IdentityFailure : public std::exception {
 public:
  explicit IdentityFailure(IdentityProblem problem);
  IdentityProblem problem() const noexcept { return problem_; }
  // The user-facing sentence of the problem.
  const char* message() const noexcept { return identityProblemMessage(problem_); }
  // "Identity check: " followed by the member name.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  IdentityProblem problem_;
  std::string text_;
};

inline constexpr std::string_view kRecoveryDataInvalid =
    "Production recovery data is invalid or does not match.";
inline constexpr std::size_t kBackupMaxLength = 4096;  // UTF-16 code units

class ProductionIdentity {
 public:
  // n random bytes. Key generation and the backup writer draw through one source, the
  // operating system's (_random) unless a test puts fixed bytes in its place.
  using RandomSource = std::function<SecretBytes(std::size_t)>;

  static ProductionIdentity generate(const BuildSettings& settings,
                                     const RandomSource& random = _random);
  // The compact backup text, sealed under the passphrase: draws the salt, then the nonce. Slow
  // (one scrypt).
  std::string backup(std::string_view passphrase, const RandomSource& random = _random) const;
  // Strict reader of a backup text; gives the parsed object as read.
  static Json inspect(std::string_view backupText, const BuildSettings& settings);
  static void checkRecovery(std::string_view backupText, std::string_view passphrase,
                            const BuildSettings& settings);
  // Slow (one scrypt).
  static ProductionIdentity restore(std::string_view backupText, std::string_view passphrase,
                                    const BuildSettings& settings);

  std::string publicKey() const;
  const PrivateKey& key() const noexcept { return key_; }
  const std::string& role() const noexcept { return role_; }
  const std::string& origin() const noexcept { return origin_; }

  ProductionIdentity(ProductionIdentity&&) noexcept = default;
  ProductionIdentity& operator=(ProductionIdentity&&) noexcept = default;

  // Build-setting check: a known role and a bare https market origin.
  static void _context(const BuildSettings& settings);
  // Passphrase bytes, 16 to 1024 of them, or IdentityFailure passphrase.
  static SecretBytes _password(std::string_view passphrase);
  // Strict base64 of exactly `length` bytes, or nothing.
  [[nodiscard]] static std::optional<Bytes> _decode(const Json& value, std::size_t length);
  static SecretBytes _random(std::size_t count);
  static Json _sorted(const Json& value);

 private:
  ProductionIdentity(PrivateKey key, const BuildSettings& settings);
  PrivateKey key_;
  std::string role_;
  std::string origin_;
};

}  // namespace zel
