/*
 * Checks a funding request against a reviewed contract and turns an approved one into a signed
 * proof. Parsing runs as a chain: the contract proofs yield the latest acceptance time, the
 * receipt is rebuilt to get its hash, the terms are rebuilt around that hash, and the challenge is
 * then held to those terms and that time. Receipt and terms are recomputed and compared by digest,
 * so the request's own copies are not relied on. Signing works on the challenge kept from parsing
 * and checks its time window again.
 */
#include "zel_escrow_rehearsal/documents/production_funding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// Checks made through this helper share one failure text, so the message does not tell which
// condition was broken.
void require(bool condition) {
  checks::require(condition, kFundingMismatch);
}

void exact(const Json& object, std::initializer_list<std::string_view> names) {
  ProductionContractReview::exact(object, names);
}

constexpr checks::MemberReader member(kFundingMismatch);

// Exactly 32 decoded bytes are required, that is 64 hex digits; the check must come before the
// copy, which would otherwise overrun or only partly fill the fixed array.
Hash32 toHash32(std::string_view hexText) {
  const auto bytes = hexDecode(hexText);
  require(bytes.has_value() && bytes->size() == 32);
  Hash32 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Both messageHash and sign go through here, so the hash shown and the hash signed cannot drift
// apart. The prefix and line break come before the canonical challenge, which ties a signature to
// this purpose; changing either makes existing signatures fail.
Hash32 messageDigest(const Json& challenge) {
  const std::string message = std::string(kFundingMessagePrefix) + "\n" + canonicalText(challenge);
  return sha256(asBytes(message));
}

Json rebuiltReceipt(std::string_view contractHash, const Json& proofs, const Json& acceptedAt) {
  Json proofHashes = Json::object();
  for (const std::string_view party : checks::kRoles) {
    // The whole proof is hashed, signature included, so swapping in another valid signature for
    // the same challenge still changes the receipt.
    proofHashes[std::string(party)] = zel::digest(member(proofs, party));
  }
  Json receipt = Json::object();
  receipt["schema"] = "zel-production-contract-review-receipt-v1";
  receipt["contractHash"] = std::string(contractHash);
  receipt["proofHashes"] = std::move(proofHashes);
  receipt["acceptedAt"] = acceptedAt;
  receipt["fundingEnabled"] = false;
  return receipt;
}

// Contract members are copied and the policy members are fixed here. The result is hashed and
// compared with the independently copied terms hash, so changing any literal makes previously
// issued terms fail to match.
Json rebuiltTerms(const Json& contract, std::string_view contractHash,
                  const std::string& receiptHash) {
  Json terms = Json::object();
  terms["schema"] = "zel-production-funding-terms-v1";
  terms["chainProfile"] = member(contract, "chainProfile");
  terms["origin"] = member(contract, "origin");
  terms["orderId"] = member(member.object(contract, "preflight"), "orderId");
  terms["contractHash"] = std::string(contractHash);
  terms["reviewReceiptHash"] = receiptHash;
  terms["scriptPubKey"] = member(contract, "scriptPubKey");
  terms["valueSats"] = member(contract, "totalDepositSats");
  terms["minimumConfirmations"] = 3;
  terms["depositPolicy"] = "one-exact-output-other-outputs-require-review";
  terms["lateDepositPolicy"] = "permanent-monitoring-no-automatic-unlock";
  terms["replacementPolicy"] = "not-authorized";
  terms["spendingAuthorized"] = false;
  return terms;
}

// What parse was given besides the text.
struct Reviewer {
  // Holds a reference and views into the arguments of parse, so it must not outlive that call.
  const BuildSettings& settings;
  std::string_view copiedContractHash;
  std::string_view copiedFundingTermsHash;
  std::string_view marketPublicKey;
  std::int64_t now;
  std::string_view ownPublicKey;
  std::string_view role;
};

// Each party reviewed exactly this contract within its own challenge window and signed; gives
// the latest acceptance time.
std::int64_t checkContractProofs(const Json& bundle, const Reviewer& reviewer) {
  const Json& contract = member(bundle, "contract");
  const Json& proofs = member(bundle, "proofs");
  const Json& acceptedAt = member(bundle, "acceptedAt");
  // Starting at the lowest value lets the first acceptance replace it, even a negative one.
  // Acceptances at 100, 250 and 180 give 250.
  std::int64_t latestAcceptance = std::numeric_limits<std::int64_t>::min();
  for (const std::string_view party : checks::kRoles) {
    const Json& proof = member(proofs, party);
    exact(proof, {"schema", "challenge", "signature"});
    member.equals(proof, "schema", "zel-production-contract-proof-v1");
    const Json& accepted = member(acceptedAt, party);
    require(accepted.is_number_integer());
    const std::int64_t acceptedTime = checks::safeInteger(accepted, kFundingMismatch);

    // The contract request is put together again from the bundle's single contract and this
    // party's challenge, so a proof over a different contract cannot pass.
    Json contractRequest = Json::object();
    contractRequest["schema"] = "zel-production-contract-request-v1";
    contractRequest["contract"] = contract;
    contractRequest["challenge"] = member(proof, "challenge");
    const std::string partyKey = checks::contractKey(contract, party);
    // The acceptance time stands in for the current time, so a contract challenge that has expired
    // since then does not block funding.
    const auto review = ProductionContractReview::parse(
        reviewer.settings, compactText(contractRequest), reviewer.copiedContractHash,
        reviewer.marketPublicKey, acceptedTime, partyKey, party);
    ProductionFundingReview::verify(partyKey, review.messageHash(), member(proof, "signature"));
    latestAcceptance = std::max(latestAcceptance, acceptedTime);
  }
  return latestAcceptance;
}

// The receipt binds the three proofs and their acceptance times; gives its hash.
std::string checkReceipt(const Json& bundle, std::string_view copiedContractHash) {
  Json receipt =
      rebuiltReceipt(copiedContractHash, member(bundle, "proofs"), member(bundle, "acceptedAt"));
  // Hashed before receiptHash is added, since the hash cannot cover itself; the comparison below
  // then covers the completed receipt.
  std::string receiptHash = zel::digest(receipt);
  receipt["receiptHash"] = receiptHash;
  require(zel::digest(member(bundle, "receipt")) == zel::digest(receipt));
  return receiptHash;
}

// The terms are rebuilt from the contract; the request's copy must match them exactly. Gives
// the rebuilt terms with their hash.
Json checkTerms(const Json& request, const Json& contract, const std::string& receiptHash,
                const Reviewer& reviewer) {
  Json terms = rebuiltTerms(contract, reviewer.copiedContractHash, receiptHash);
  require(ProductionContractReview::hex(Json(std::string(reviewer.copiedFundingTermsHash))));
  // The terms are still without fundingTermsHash at this point, so the copied hash is compared
  // with the digest of the bare terms. Adding the member earlier would break the match.
  require(zel::digest(terms) == reviewer.copiedFundingTermsHash);
  terms["fundingTermsHash"] = std::string(reviewer.copiedFundingTermsHash);
  require(zel::digest(member(request, "terms")) == zel::digest(terms));
  return terms;
}

// A fresh challenge bound to these terms, this role and key, after every acceptance.
void checkChallenge(const Json& challenge, const Json& terms, std::int64_t latestAcceptance,
                    const Reviewer& reviewer) {
  exact(challenge, {"schema", "purpose", "origin", "orderId", "contractHash", "fundingTermsHash",
                    "role", "publicKey", "nonce", "issuedAt", "expiresAt"});
  member.equals(challenge, "schema", "zel-production-funding-challenge-v1");
  member.equals(challenge, "purpose", "authorize-exact-escrow-deposit");
  checks::fixedOrigin(member(challenge, "origin"), reviewer.settings, kFundingMismatch);
  member.equals(challenge, "orderId", member.text(terms, "orderId"));
  member.equals(challenge, "contractHash", reviewer.copiedContractHash);
  member.equals(challenge, "fundingTermsHash", reviewer.copiedFundingTermsHash);
  member.equals(challenge, "role", reviewer.role);
  member.equals(challenge, "publicKey", reviewer.ownPublicKey);
  require(checks::isHash(member(challenge, "nonce")));
  checks::challengeWindow(challenge, reviewer.now, kFundingMismatch);
  // Equality is allowed: with a latest acceptance of 250, a challenge issued at 250 passes and one
  // issued at 249 fails.
  require(checks::safeInteger(member(challenge, "issuedAt"), kFundingMismatch) >= latestAcceptance);
}

}  // namespace

ProductionFundingReview::ProductionFundingReview(Json terms, Json challenge, std::string publicKey)
    : terms_(std::move(terms)),
      challenge_(std::move(challenge)),
      publicKey_(std::move(publicKey)) {}

ProductionFundingReview ProductionFundingReview::parse(
    const BuildSettings& settings, std::string_view requestText,
    std::string_view copiedContractHash, std::string_view copiedFundingTermsHash,
    std::string_view marketPublicKey, std::int64_t now, std::string_view ownPublicKey,
    std::string_view role) {
  const Reviewer reviewer{
      settings, copiedContractHash, copiedFundingTermsHash, marketPublicKey, now, ownPublicKey,
      role};
  // Bound the text, then the envelope.
  require(utf16Length(requestText) <= kFundingRequestMaxLength);
  const Json request = parseJson(requestText);
  if (!request.is_object()) throw TypeFailure("Expected a JSON object.");
  exact(request, {"schema", "bundle", "terms", "challenge"});
  member.equals(request, "schema", "zel-production-funding-request-v1");

  // The bundle's shape.
  const Json& bundle = member.object(request, "bundle");
  exact(bundle, {"contract", "proofs", "acceptedAt", "receipt"});
  const Json& contract = member.object(bundle, "contract");
  const Json& proofs = member.object(bundle, "proofs");
  const Json& acceptedAt = member.object(bundle, "acceptedAt");
  exact(proofs, {"buyer", "seller", "market"});
  exact(acceptedAt, {"buyer", "seller", "market"});

  member.role(role);
  // The caller's key must be the one the contract lists for this role, which is settled before the
  // costlier proof checks.
  require(!ownPublicKey.empty() && checks::contractKey(contract, role) == ownPublicKey);

  const std::int64_t latestAcceptance = checkContractProofs(bundle, reviewer);
  const std::string receiptHash = checkReceipt(bundle, copiedContractHash);
  const Json terms = checkTerms(request, contract, receiptHash, reviewer);
  const Json& challenge = member.object(request, "challenge");
  checkChallenge(challenge, terms, latestAcceptance, reviewer);

  // Keeps the request's copy of the terms, already matched by digest, so that reviewJson shows the
  // received member order. The values are copied because the parsed request ends with this call.
  return ProductionFundingReview(member(request, "terms"), challenge, std::string(ownPublicKey));
}

std::string ProductionFundingReview::messageHash(const Json& challenge) {
  return hexEncode(messageDigest(challenge));
}

void ProductionFundingReview::verify(std::string_view publicKey, std::string_view messageHash,
                                     const Json& signature) {
  // A short text in canonical padded base64.
  require(signature.is_string());
  const std::string& text = signature.get_ref<const std::string&>();
  // One hundred base64 characters hold at most 75 bytes, enough for a DER signature on this curve,
  // which needs up to 72 bytes or 96 characters.
  require(text.size() <= 100);
  const auto decoded = base64Decode(text);
  // Encoding the bytes again and comparing rejects other spellings of the same signature, such as
  // missing padding or stray bits in the last character.
  require(decoded.has_value() && base64Encode(*decoded) == text);
  const Bytes& der = *decoded;

  // Strict DER, 0 < r < n and low S: the crypto layer's one signature parser decides.
  const auto key = PublicKey::parseHex(publicKey);
  require(key.has_value());
  require(verifyDigestSignature(*key, toHash32(messageHash), der, LowS::required));
}

Json ProductionFundingReview::sign(const PrivateKey& identity, bool confirmed,
                                   std::int64_t now) const {
  require(confirmed);
  require(identity.publicKey().hex() == publicKey_);
  // Time may have passed since parse, so the window is tested against the caller's current time
  // before the key is used.
  checks::challengeWindow(challenge_, now, kFundingMismatch);

  const Hash32 hash = messageDigest(challenge_);
  const std::string signature = base64Encode(identity.signDigest(hash));
  // The new signature must pass the same check a recipient can run, so a failed one raises here
  // and no proof is returned.
  verify(publicKey_, hexEncode(hash), Json(signature));

  Json proof = Json::object();
  proof["schema"] = "zel-production-funding-proof-v1";
  proof["challenge"] = challenge_;
  proof["signature"] = signature;
  return proof;
}

std::string ProductionFundingReview::reviewJson() const {
  return displayText(terms_);
}

}  // namespace zel
