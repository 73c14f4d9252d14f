/*
 * Reviews a contract request and signs its challenge. parse reads the text once and passes parts
 * of that one JSON value down a chain of checks, where results of earlier steps (revision,
 * snapshot hash, order id, amount) feed later ones. Derived values such as scripts, totals and
 * order keys are recomputed and compared instead of being taken from the request. The first failed
 * check throws, so a review object holds only checked data. sign then works from the stored
 * challenge and checks the time again.
 */
#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <utility>

#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_order_keys.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// Counted in UTF-16 units, not bytes, like the snapshot text limit below.
constexpr std::size_t kMaxRequestUnits = 40000;
constexpr std::size_t kMaxSnapshotTextUnits = 10000;
// feePolicy states the same number as text in minimumOutputSats, so the two have to change
// together.
constexpr std::uint64_t kDustSats = 546;
constexpr std::uint64_t kMinFeeReserveSats = 1000;
constexpr std::uint64_t kMaxFeeReserveSats = 100000;

void require(bool condition) {
  checks::require(condition, kContractMismatch);
}

// Members of the contract request; the member sets have been checked with exact first.
constexpr checks::MemberReader member(kContractMismatch);

// The single accepted policy. checkAmounts compares it by digest as a whole, so an added, missing
// or altered member refuses the contract.
const Json& feePolicy() {
  static const Json policy = [] {
    Json p = Json::object();
    p["version"] = "buyer-reserve-review-v1";
    p["payer"] = "buyer";
    p["unusedReserve"] = "buyer";
    p["minimumOutputSats"] = "546";
    p["platformFeeIncluded"] = false;
    p["replacement"] = "not-authorized";
    return p;
  }();
  return policy;
}

// A snapshot text shown to the user: a non-empty string of bounded length.
void snapshotText(const Json& snapshot, std::string_view name) {
  const std::string& value = member.text(snapshot, name);
  require(!value.empty() && utf16Length(value) <= kMaxSnapshotTextUnits);
}

// The coin amount of totalZel in satoshis; the pattern bounds it far below 2^64.
std::uint64_t zelToSats(const std::string& text) {
  // At most ten whole digits and eight decimals, so the largest result is 10^18 - 1 and stoull
  // below can neither overflow nor meet a non-digit.
  static const std::regex pattern("^(0|[1-9][0-9]{0,9})(\\.[0-9]{1,8})?$");
  require(std::regex_match(text, pattern));
  const auto point = text.find('.');
  // Without a point, find gives npos and substr takes the whole text.
  const std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  // Padding on the right turns the decimals into satoshis: "1.5" has fraction "5", which becomes
  // "50000000", and the result is 150000000.
  fraction.resize(8, '0');
  return std::stoull(whole) * 100000000ULL + std::stoull(fraction);
}

// Builds the script as hex: 52 is OP_2, each 21 pushes a 33-byte key, 53 is OP_3 and ae is
// OP_CHECKMULTISIG. Sorting the keys makes the script independent of the order in which the roles
// are listed.
std::string witnessScriptFor(const Json& orderKeys) {
  std::array<std::string, 3> sorted{};
  std::size_t i = 0;
  for (const auto& [role, key] : orderKeys.items()) {
    // Surplus keys are counted but not stored, so the array is never overrun and the count check
    // below refuses them, as it does too few.
    if (i < sorted.size()) sorted[i] = key.get<std::string>();
    ++i;
  }
  require(i == sorted.size());
  std::sort(sorted.begin(), sorted.end());
  std::string script = "52";
  for (const auto& key : sorted) script += "21" + key;
  return script + "53ae";
}

// Witness version 0 followed by a push of 20 bytes (hex 14), the HASH160 of the key.
std::string p2wpkh(const PublicKey& key) {
  return "0014" + hexEncode(hash160(key.bytes()));
}

// Shared by messageHash and sign, so the hash shown is the hash signed. The fixed prefix is part
// of the hashed bytes; changing a character of it invalidates existing signatures.
Hash32 messageDigest(const Json& challenge) {
  const std::string message = std::string(kContractMessagePrefix) + "\n" + canonicalText(challenge);
  return sha256(asBytes(message));
}

// What parse was given besides the text.
struct Reviewer {
  // References and views into the arguments of parse, so a Reviewer must not outlive that call.
  const BuildSettings& settings;
  std::string_view copiedContractHash;
  std::string_view marketPublicKey;
  std::int64_t now;
  std::string_view ownPublicKey;
  std::string_view role;
};

// The request envelope.
void checkEnvelope(const Json& request) {
  // A top level that is not an object raises TypeFailure, unlike the mismatch sentence used for
  // the rest of the review.
  if (!request.is_object()) throw TypeFailure("Expected a JSON object.");
  ProductionContractReview::exact(request, {"schema", "contract", "challenge"});
  member.equals(request, "schema", "zel-production-contract-request-v1");
}

// The contract's own members; gives its revision.
std::int64_t checkContractMembers(const Json& contract, const BuildSettings& settings) {
  // The complete member set: an unknown member is refused just as a missing one is, so a new
  // contract field needs a new entry here.
  ProductionContractReview::exact(
      contract,
      {"schema", "chainProfile", "origin", "revision", "preflight", "snapshot", "keys",
       "sellerPriceSats", "buyerFeeReserveSats", "totalDepositSats", "feePolicy", "orderKeys",
       "witnessScript", "scriptPubKey", "payoutScripts", "fundingEnabled", "contractHash"});
  member.equals(contract, "schema", "zel-production-contract-review-v3");
  member.isFalse(contract, "fundingEnabled");
  checks::fixedOrigin(member(contract, "origin"), settings, kContractMismatch);
  const std::int64_t revision =
      checks::safeInteger(member(contract, "revision"), kContractMismatch);
  require(revision > 0);  // safeInteger already bounds it by 2^53 - 1

  checks::chainProfileMatches(member(contract, "chainProfile"), kContractMismatch);
  return revision;
}

// The preflight binds the snapshot and declares funding and signing disabled; gives the
// snapshot hash.
const std::string& checkPreflight(const Json& preflight) {
  // The returned hash is a reference into the preflight, valid only while the parsed request
  // lives.
  ProductionContractReview::exact(
      preflight, {"schema", "orderId", "snapshotHash", "accountBindingHash", "paymentMode",
                  "sellerPriceSats", "fundingEnabled", "signingEnabled", "preflightHash"});
  member.equals(preflight, "schema", "zel-escrow-order-preflight-v1");
  member.isFalse(preflight, "fundingEnabled");
  member.isFalse(preflight, "signingEnabled");
  const std::string& paymentMode = member.text(preflight, "paymentMode");
  // Either mode passes, and the choice does not alter the later checks.
  require(paymentMode == "direct" || paymentMode == "escrow_setup");
  const std::string& snapshotHash =
      checks::hash(member(preflight, "snapshotHash"), kContractMismatch);
  checks::hash(member(preflight, "accountBindingHash"), kContractMismatch);
  checks::hash(member(preflight, "preflightHash"), kContractMismatch);
  checks::selfHash(preflight, "preflightHash", kContractMismatch);
  return snapshotHash;
}

// orderId refers into the parsed request, so these facts must be used before parse returns.
struct SnapshotFacts {
  const std::string& orderId;  // the preflight's
  std::uint64_t zelSats;       // totalZel in satoshis
};

// The snapshot belongs to this order and is the one the preflight hashed.
SnapshotFacts checkSnapshot(const Json& snapshot, const Json& preflight,
                            const std::string& snapshotHash) {
  ProductionContractReview::exact(
      snapshot, {"orderId", "listingId", "sellerProfileId", "title", "description", "terms",
                 "totalZel", "delivery", "destinationCountry", "shipping", "platformFeePolicy"});
  const std::string& orderId = checks::orderId(member(preflight, "orderId"), kContractMismatch);
  member.equals(snapshot, "orderId", orderId);
  member.equals(snapshot, "delivery", "shipping");
  // Ties every snapshot member to the preflight: a changed title or price text gives another
  // digest and fails here.
  require(zel::digest(snapshot) == snapshotHash);

  snapshotText(snapshot, "title");
  snapshotText(snapshot, "description");
  snapshotText(snapshot, "terms");
  return {orderId, zelToSats(member.text(snapshot, "totalZel"))};
}

// Amounts, each recomputed from the others.
void checkAmounts(const Json& contract, const Json& preflight, std::uint64_t zelSats) {
  // For example, totalZel "0.00255" requires a price of 255000; with a reserve of 1000 the deposit
  // must be 256000.
  const std::uint64_t price = ProductionContractReview::sats(member(contract, "sellerPriceSats"));
  const std::uint64_t feeReserve =
      ProductionContractReview::sats(member(contract, "buyerFeeReserveSats"));
  const std::uint64_t totalDeposit =
      ProductionContractReview::sats(member(contract, "totalDepositSats"));
  require(price >= kDustSats);
  // Compared as decimal text, the form in which the preflight states the price.
  member.equals(preflight, "sellerPriceSats", std::to_string(price));
  require(zelSats == price);
  require(feeReserve >= kMinFeeReserveSats && feeReserve <= kMaxFeeReserveSats);
  // Cannot wrap around: the price equals zelSats, which is below 10^18, and the reserve is at most
  // 100000. Both limits are established above, so this sum has to stay after them.
  require(totalDeposit == price + feeReserve);

  static const std::string feePolicyDigest = zel::digest(feePolicy());
  require(zel::digest(member(contract, "feePolicy")) == feePolicyDigest);
}

// Three distinct identity keys, ours and the market's in their places.
void checkKeys(const Json& keys, const Reviewer& reviewer) {
  ProductionContractReview::exact(keys, {"buyer", "seller", "market"});
  // Each key must pass as a compressed key before the comparisons below use it.
  for (const auto& [name, value] : keys.items()) checks::compressedKey(value, kContractMismatch);
  const Json& buyerKey = member(keys, "buyer");
  const Json& sellerKey = member(keys, "seller");
  const Json& marketKey = member(keys, "market");
  require(buyerKey != sellerKey && buyerKey != marketKey && sellerKey != marketKey);
  // The role comes from the caller and serves as a member name on the next line, so it is checked
  // first.
  member.role(reviewer.role);
  member.equals(keys, reviewer.role, reviewer.ownPublicKey);
  // The expected market key is the one handed to parse, not one the request supplies for itself.
  member.equals(keys, "market", reviewer.marketPublicKey);
}

// Order keys and the 2-of-3 escrow script follow from the identity keys.
void checkEscrowScript(const Json& contract) {
  // Derived afresh from the contract; the orderKeys it lists are only compared with the result,
  // and the script is built from the derived ones.
  const Json orderKeys = ProductionOrderKeys::derive(contract);
  require(zel::digest(member(contract, "orderKeys")) == zel::digest(orderKeys));
  const std::string script = witnessScriptFor(orderKeys);
  member.equals(contract, "witnessScript", script);
  const auto scriptBytes = hexDecode(script);
  require(scriptBytes.has_value());
  // Witness version 0 and a push of 32 bytes (hex 20). The hash covers the decoded script bytes,
  // not their hex text.
  member.equals(contract, "scriptPubKey", "0020" + hexEncode(sha256(*scriptBytes)));
}

// Payouts go to the identity keys, not to the order keys.
void checkPayoutScripts(const Json& contract) {
  const Json& keys = member(contract, "keys");
  // Holds buyer and seller only, so a contract that lists a payout for the market has a different
  // digest and is refused.
  Json payoutScripts = Json::object();
  payoutScripts["buyer"] = p2wpkh(checks::compressedKey(member(keys, "buyer"), kContractMismatch));
  payoutScripts["seller"] =
      p2wpkh(checks::compressedKey(member(keys, "seller"), kContractMismatch));
  require(zel::digest(member(contract, "payoutScripts")) == zel::digest(payoutScripts));
}

// The contract is the one whose hash the user copied.
void checkContractHash(const Json& contract, std::string_view copiedContractHash) {
  // Wrapped as JSON because hex takes a JSON value.
  const Json copied = std::string(copiedContractHash);
  require(ProductionContractReview::hex(copied));
  // The copied hash reaches parse separately from the request, so another contract that is
  // consistent in itself still fails. Equality shows only that the contract names this hash;
  // selfHash then sets the contract itself against it.
  member.equals(contract, "contractHash", copiedContractHash);
  checks::selfHash(contract, "contractHash", kContractMismatch);
}

// A fresh challenge bound to this contract, role and key.
void checkChallenge(const Json& challenge, const Reviewer& reviewer, const std::string& orderId,
                    std::int64_t revision) {
  ProductionContractReview::exact(
      challenge, {"schema", "purpose", "origin", "contractHash", "orderId", "revision", "role",
                  "publicKey", "nonce", "issuedAt", "expiresAt"});
  member.equals(challenge, "schema", "zel-production-contract-challenge-v1");
  member.equals(challenge, "purpose", "review-production-contract-not-payment");
  checks::fixedOrigin(member(challenge, "origin"), reviewer.settings, kContractMismatch);
  // checkContractHash has already matched this hash to the contract, so the challenge is bound to
  // the same contract.
  member.equals(challenge, "contractHash", reviewer.copiedContractHash);
  member.equals(challenge, "orderId", orderId);
  require(checks::safeInteger(member(challenge, "revision"), kContractMismatch) == revision);
  member.equals(challenge, "role", reviewer.role);
  member.equals(challenge, "publicKey", reviewer.ownPublicKey);
  require(ProductionContractReview::hex(member(challenge, "nonce")));
  // sign repeats this check with its own time, as the window may close while the user is reading.
  checks::challengeWindow(challenge, reviewer.now, kContractMismatch);
}

}  // namespace

// The members are const, so a review cannot be assigned to, and moving one copies its contents.
ProductionContractReview::ProductionContractReview(Json contract, Json challenge,
                                                   std::string publicKey)
    : contract_(std::move(contract)),
      challenge_(std::move(challenge)),
      publicKey_(std::move(publicKey)) {}

ProductionContractReview ProductionContractReview::parse(
    const BuildSettings& settings, std::string_view requestText,
    std::string_view copiedContractHash, std::string_view marketPublicKey, std::int64_t now,
    std::string_view ownPublicKey, std::string_view role) {
  const Reviewer reviewer{settings, copiedContractHash, marketPublicKey, now, ownPublicKey, role};
  // Bound the text before reading it; refuse a misconfigured origin before anything else.
  require(utf16Length(requestText) <= kMaxRequestUnits);
  // Needs no request data, so a bad setting is reported before any JSON is read.
  origin(settings);

  const Json request = parseJson(requestText);
  checkEnvelope(request);
  const Json& contract = member.object(request, "contract");
  // The member set is settled here before the nested parts are read from the contract.
  const std::int64_t revision = checkContractMembers(contract, settings);
  const Json& preflight = member.object(contract, "preflight");
  const std::string& snapshotHash = checkPreflight(preflight);
  const SnapshotFacts snapshot =
      checkSnapshot(member.object(contract, "snapshot"), preflight, snapshotHash);
  checkAmounts(contract, preflight, snapshot.zelSats);
  checkKeys(member.object(contract, "keys"), reviewer);
  checkEscrowScript(contract);
  checkPayoutScripts(contract);
  checkContractHash(contract, copiedContractHash);
  const Json& challenge = member.object(request, "challenge");
  checkChallenge(challenge, reviewer, snapshot.orderId, revision);

  // Copies both parts out of the request, which is destroyed on return along with everything the
  // references above point to.
  return ProductionContractReview(contract, challenge, std::string(ownPublicKey));
}

// Hashes the challenge as given, without checking its members.
std::string ProductionContractReview::messageHash(const Json& challenge) {
  return hexEncode(messageDigest(challenge));
}

std::string ProductionContractReview::messageHash() const {
  return messageHash(challenge_);
}

Json ProductionContractReview::sign(const PrivateKey& identity, bool confirmed,
                                    std::int64_t now) const {
  // Consent, key and time are all settled before the private key signs anything.
  require(confirmed);
  require(identity.publicKey().hex() == publicKey_);
  checks::challengeWindow(challenge_, now, kContractMismatch);

  const Hash32 hash = messageDigest(challenge_);
  const Bytes signature = identity.signDigest(hash);
  const auto key = PublicKey::parseHex(publicKey_);
  // The signature is verified against the key named at parse before it leaves, so one that does
  // not verify throws instead of ending up in a proof.
  require(key.has_value() && verifyDigestSignature(*key, hash, signature));

  // The contract itself is left out; the challenge identifies it by contractHash and carries the
  // signer's public key.
  Json proof = Json::object();
  proof["schema"] = "zel-production-contract-proof-v1";
  proof["challenge"] = challenge_;
  proof["signature"] = base64Encode(signature);
  return proof;
}

// Shows the contract, not the challenge that is actually signed; contractHash links the two.
std::string ProductionContractReview::reviewJson() const {
  return displayText(contract_);
}

}  // namespace zel
