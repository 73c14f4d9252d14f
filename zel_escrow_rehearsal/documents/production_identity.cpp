#include "zel_escrow_rehearsal/documents/production_identity.h"

#include <new>
#include <stdexcept>

#include "zel_escrow_rehearsal/documents/production_contract.h"

namespace zel {
namespace {

constexpr std::string_view kSchema = "zel-production-recovery-v1";
constexpr std::string_view kPurpose = "production-escrow-identity";
constexpr std::string_view kCipher = "aes-256-gcm";
constexpr std::uint64_t kScryptN = 32768;
constexpr std::uint32_t kScryptR = 8;
constexpr std::uint32_t kScryptP = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSealedBytes = kKeyBytes + 16;
constexpr std::size_t kPassphraseMin = 16;
constexpr std::size_t kPassphraseMax = 1024;

[[noreturn]] void recoveryInvalid() {
  throw FormatFailure(std::string(kRecoveryDataInvalid));
}

bool isText(const Json& object, const char* name, std::string_view expected) {
  return checks::textEquals(checks::find(object, name), expected);
}

bool isInteger(const Json& object, const char* name, std::uint64_t expected) {
  const auto member = object.find(name);
  return member != object.end() && member->is_number_integer() &&
         member->get<std::int64_t>() == static_cast<std::int64_t>(expected);
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The seal authenticates every member but `sealed` itself.
std::string associatedData(const Json& backup) {
  Json unsealed = backup;
  unsealed.erase("sealed");
  return canonicalText(unsealed);
}

// Exactly count bytes from the source; a source that gives another count is a fault.
SecretBytes drawn(const ProductionIdentity::RandomSource& random, std::size_t count) {
  SecretBytes bytes = random(count);
  if (bytes.size() != count) throw std::logic_error("random source gave the wrong byte count");
  return bytes;
}

SecretBytes keyEncryptionKey(const SecretBytes& passphrase, ByteView salt) {
  return scrypt(passphrase.view(), salt, kScryptN, kScryptR, kScryptP, kKeyBytes);
}

}  // namespace

const char* identityProblemName(IdentityProblem problem) {
  switch (problem) {
    case IdentityProblem::passphrase:
      return "passphrase";
    case IdentityProblem::backup:
      return "backup";
    case IdentityProblem::role:
      return "role";
    case IdentityProblem::origin:
      return "origin";
    case IdentityProblem::format:
      return "format";
    case IdentityProblem::decrypt:
      return "decrypt";
    case IdentityProblem::read:
      return "read";
    case IdentityProblem::write:
      return "write";
    case IdentityProblem::verifyWrite:
      return "verifyWrite";
  }
  return "format";
}

const char* identityProblemMessage(IdentityProblem problem) {
  switch (problem) {
    case IdentityProblem::passphrase:
      return "Enter the original backup passphrase (16\u20131024 UTF-8 bytes). Switching apps "
             "clears "
             "this field.";
    case IdentityProblem::backup:
      return "Paste the complete encrypted recovery JSON from your saved backup.";
    case IdentityProblem::role:
      return "This backup belongs to a different role. Use the matching buyer or seller TEST app.";
    case IdentityProblem::origin:
      return "This backup belongs to a different site configuration. Keep it; do not edit its "
             "contents.";
    case IdentityProblem::format:
      return "The backup format or contents are not valid for this app. Keep the original saved "
             "copy.";
    case IdentityProblem::decrypt:
      return "The backup could not be decrypted. The passphrase may differ or the backup may be "
             "damaged. Neither was changed.";
    case IdentityProblem::read:
      return "Secure storage could not be read. Keep the app installed and preserve your backup.";
    case IdentityProblem::write:
      return "Secure storage could not save the identity. Keep your backup and reopen the app "
             "before retrying.";
    case IdentityProblem::verifyWrite:
      return "The saved identity could not be read back. Keep your backup and reopen the app; do "
             "not create another identity.";
  }
  return "";
}

IdentityFailure::IdentityFailure(IdentityProblem problem)
    : problem_(problem), text_(std::string("Identity check: ") + identityProblemName(problem)) {}

ProductionIdentity::ProductionIdentity(PrivateKey key, const BuildSettings& settings)
    : key_(std::move(key)), role_(settings.role), origin_(settings.marketOrigin) {}

void ProductionIdentity::_context(const BuildSettings& settings) {
  if (settings.role != "buyer" && settings.role != "seller" && settings.role != "market") {
    recoveryInvalid();
  }
  ProductionContractReview::origin(settings);
}

SecretBytes ProductionIdentity::_random(std::size_t count) {
  return randomSecret(count);
}

SecretBytes ProductionIdentity::_password(std::string_view passphrase) {
  SecretBytes bytes(asBytes(passphrase));
  if (bytes.size() < kPassphraseMin || bytes.size() > kPassphraseMax) {
    throw IdentityFailure(IdentityProblem::passphrase);
  }
  return bytes;
}

std::optional<Bytes> ProductionIdentity::_decode(const Json& value, std::size_t length) {
  if (!value.is_string()) return std::nullopt;
  auto bytes = base64Decode(value.get_ref<const std::string&>());
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

Json ProductionIdentity::_sorted(const Json& value) {
  return sortedJson(value);
}

ProductionIdentity ProductionIdentity::generate(const BuildSettings& settings,
                                                const RandomSource& random) {
  _context(settings);
  for (;;) {
    // Out-of-range draws (k = 0 or k >= n) are simply drawn again.
    const SecretBytes bytes = drawn(random, kKeyBytes);
    if (auto key = PrivateKey::fromBytes(bytes.view())) {
      return ProductionIdentity(std::move(*key), settings);
    }
  }
}

std::string ProductionIdentity::publicKey() const {
  return key_.publicKey().hex();
}

std::string ProductionIdentity::backup(std::string_view passphrase,
                                       const RandomSource& random) const {
  const SecretBytes salt = drawn(random, kSaltBytes);
  const SecretBytes nonce = drawn(random, kNonceBytes);
  const SecretBytes password = _password(passphrase);

  Json object = Json::object();
  object["schema"] = kSchema;
  object["purpose"] = kPurpose;
  object["chainProfile"] = chainProfile();
  object["role"] = role_;
  object["origin"] = origin_;
  object["publicKey"] = publicKey();
  object["kdf"] = Json::object();
  object["kdf"]["name"] = "scrypt";
  object["kdf"]["n"] = kScryptN;
  object["kdf"]["r"] = kScryptR;
  object["kdf"]["p"] = kScryptP;
  object["kdf"]["salt"] = base64Encode(salt.view());
  object["cipher"] = kCipher;
  object["nonce"] = base64Encode(nonce.view());

  const SecretBytes kek = keyEncryptionKey(password, salt.view());
  const Bytes sealed =
      aesGcmSeal(kek.view(), nonce.view(), asBytes(canonicalText(object)), key_.bytes());
  object["sealed"] = base64Encode(sealed);
  return compactText(object);
}

Json ProductionIdentity::inspect(std::string_view backupText, const BuildSettings& settings) {
  _context(settings);
  if (utf16Length(backupText) > kBackupMaxLength) recoveryInvalid();
  Json object;
  try {
    object = parseJson(backupText);
  } catch (const Json::exception&) {
    recoveryInvalid();
  }
  if (!object.is_object()) recoveryInvalid();
  ProductionContractReview::exact(object, {"schema", "purpose", "chainProfile", "role", "origin",
                                           "publicKey", "kdf", "cipher", "nonce", "sealed"});
  if (!isText(object, "schema", kSchema) || !isText(object, "purpose", kPurpose) ||
      !isText(object, "role", settings.role) || !isText(object, "origin", settings.marketOrigin)) {
    recoveryInvalid();
  }
  if (digest(object["chainProfile"]) != digest(chainProfile())) recoveryInvalid();
  const Json& key = object["publicKey"];
  if (!key.is_string() || !PublicKey::parseHex(key.get_ref<const std::string&>())) {
    recoveryInvalid();
  }
  const Json& kdf = object["kdf"];
  if (!kdf.is_object()) recoveryInvalid();
  ProductionContractReview::exact(kdf, {"name", "n", "r", "p", "salt"});
  if (!isText(kdf, "name", "scrypt") || !isInteger(kdf, "n", kScryptN) ||
      !isInteger(kdf, "r", kScryptR) || !isInteger(kdf, "p", kScryptP)) {
    recoveryInvalid();
  }
  if (!isText(object, "cipher", kCipher)) recoveryInvalid();
  if (!_decode(kdf["salt"], kSaltBytes) || !_decode(object["nonce"], kNonceBytes) ||
      !_decode(object["sealed"], kSealedBytes)) {
    recoveryInvalid();
  }
  return object;
}

void ProductionIdentity::checkRecovery(std::string_view backupText, std::string_view passphrase,
                                       const BuildSettings& settings) {
  _password(passphrase);  // the bytes are wiped as the temporary ends
  if (blank(backupText) || utf16Length(backupText) > kBackupMaxLength) {
    throw IdentityFailure(IdentityProblem::backup);
  }
  Json object;
  try {
    object = parseJson(backupText);
  } catch (const Json::exception&) {
    throw IdentityFailure(IdentityProblem::backup);
  }
  if (!object.is_object() || !isText(object, "schema", kSchema)) {
    throw IdentityFailure(IdentityProblem::format);
  }
  if (!isText(object, "role", settings.role)) throw IdentityFailure(IdentityProblem::role);
  if (!isText(object, "origin", settings.marketOrigin)) {
    throw IdentityFailure(IdentityProblem::origin);
  }
  try {
    inspect(backupText, settings);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    throw IdentityFailure(IdentityProblem::format);
  }
}

ProductionIdentity ProductionIdentity::restore(std::string_view backupText,
                                               std::string_view passphrase,
                                               const BuildSettings& settings) {
  checkRecovery(backupText, passphrase, settings);
  try {
    const Json object = inspect(backupText, settings);
    const SecretBytes password = _password(passphrase);
    const Bytes salt = *_decode(object["kdf"]["salt"], kSaltBytes);
    const Bytes nonce = *_decode(object["nonce"], kNonceBytes);
    const Bytes sealed = *_decode(object["sealed"], kSealedBytes);
    const SecretBytes kek = keyEncryptionKey(password, salt);
    const std::optional<SecretBytes> plain =
        aesGcmOpen(kek.view(), nonce, asBytes(associatedData(object)), sealed);
    if (!plain || plain->size() != kKeyBytes) throw IdentityFailure(IdentityProblem::decrypt);
    auto key = PrivateKey::fromBytes(plain->view());
    if (!key) throw IdentityFailure(IdentityProblem::decrypt);
    ProductionIdentity identity(std::move(*key), settings);
    if (identity.publicKey() != object["publicKey"].get_ref<const std::string&>()) {
      throw IdentityFailure(IdentityProblem::decrypt);
    }
    return identity;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A wrong passphrase and a damaged seal are indistinguishable on purpose.
    throw IdentityFailure(IdentityProblem::decrypt);
  }
}

}  // namespace zel
