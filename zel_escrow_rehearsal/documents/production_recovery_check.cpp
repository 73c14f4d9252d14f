/*
 * Builds a signed note that ties an identity to the hash of its backup, and later decides whether
 * a stored note still fits both. Writer and checker get the body from the same helper, which
 * derives it afresh from the backup text and the identity, so the two sides cannot drift apart. No
 * state is kept between calls.
 */
#include "zel_escrow_rehearsal/documents/production_recovery_check.h"

namespace zel {
namespace {

Json expectedBody(std::string_view backupText, const ProductionIdentity& identity) {
  return recoveryCheckBody(backupText, identityNamespaceFor(identity.role(), identity.origin()),
                           identity.publicKey());
}

// Exactly the two members, in any order.
bool hasRecordMembers(const Json& record) {
  return record.is_object() && record.size() == 2 && record.contains("body") &&
         record.contains("signature");
}

bool signs(const Json& signature, const Json& body, std::string_view publicKey) {
  if (!signature.is_string()) return false;
  const auto der = base64Decode(signature.get_ref<const std::string&>());
  const auto key = PublicKey::parseHex(publicKey);
  // Both optionals are tested before they are dereferenced, so bad base64 or an unparsable key
  // gives false.
  return der && key && verifyDigestSignature(*key, digestBytes(body), *der, LowS::allowed);
}

}  // namespace

std::string identityNamespaceFor(std::string_view role, std::string_view origin) {
  Json scope = Json::object();
  scope["role"] = std::string(role);
  scope["origin"] = std::string(origin);
  scope["chain"] = chainProfile();
  return std::string(kIdentityNamespacePrefix) + digest(scope);
}

Json recoveryCheckBody(std::string_view backupText, std::string_view identityNamespace,
                       std::string_view publicKey) {
  // Changing a member or its fixed text changes the digest, so records stored earlier would stop
  // matching.
  Json body = Json::object();
  body["schema"] = std::string(kRecoveryCheckSchema);
  body["purpose"] = std::string(kRecoveryCheckPurpose);
  body["namespace"] = std::string(identityNamespace);
  body["publicKey"] = std::string(publicKey);
  // The backup is the unsealed identity record: its canonical text is a copy of it too.
  const SecretText canonical = canonicalSecretText(parseJson(backupText));
  body["backupHash"] = hexEncode(sha256(asBytes(canonical.view())));
  return body;
}

std::string recoveryCheckRecord(std::string_view backupText, const ProductionIdentity& identity) {
  const Json body = expectedBody(backupText, identity);
  Json record = Json::object();
  record["body"] = body;
  record["signature"] = base64Encode(identity.key().signDigest(digestBytes(body)));
  return compactText(record);
}

bool isRecoveryCheckOf(std::string_view record, std::string_view backupText,
                       const ProductionIdentity& identity) noexcept {
  try {
    // Bounds the text before the JSON reader sees it: 2048 units pass, 2049 do not.
    if (utf16Length(record) > kRecoveryCheckMaxLength) return false;
    const Json parsed = parseJson(record);
    // An additional member outside the body would not be covered by the signature, so it is
    // refused here.
    if (!hasRecordMembers(parsed)) return false;
    const Json expected = expectedBody(backupText, identity);
    if (digest(parsed.at("body")) != digest(expected)) return false;
    return signs(parsed.at("signature"), expected, identity.publicKey());
  } catch (...) {
    // An exception leaving a noexcept function would end the program, so malformed JSON in either
    // text becomes a plain no.
    return false;
  }
}

}  // namespace zel
