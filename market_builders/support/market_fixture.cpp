/*
 * Builds the linked JSON documents of an escrow order, from its snapshot to a signed funding
 * proof, with later documents embedding or hashing earlier ones. Nothing is cached: a call
 * rebuilds what it depends on from the fixture's fields, so a hook can run several times in one
 * build and must give the same result each time. The contract turns identity keys into order keys
 * and scripts, challenges cite its hash, and proofs sign the challenges. The receipt hashes those
 * proofs, and the funding terms and funding challenges build on the receipt.
 */
#include "support/market_fixture.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace zel::test {
namespace {

// The SHA-256 of the seed text is the private key itself, so a seed gives the same key in every
// run. The explicit move avoids the copy that returning *key would make.
PrivateKey keyFromSeed(std::string_view seed) {
  const Hash32 bytes = sha256(asBytes(seed));
  auto key = PrivateKey::fromBytes(bytes);
  if (!key) throw std::logic_error("fixture key seed gives no key");
  return std::move(*key);
}

Hash32 toHash(const std::string& hexText) {
  const auto bytes = hexDecode(hexText);
  if (!bytes || bytes->size() != 32) throw std::logic_error("fixture hash is not 32 bytes");
  Hash32 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Hashes "what:role" instead of drawing random bytes, so a challenge rebuilt for a proof carries
// the same nonce as the one in the request. The buyer's contract nonce, for example, is the
// SHA-256 of "contract-challenge:buyer".
std::string nonceOf(std::string_view what, std::string_view role) {
  return hexEncode(sha256(asBytes(std::string(what) + ":" + std::string(role))));
}

// A null member counts as present; contract() needs this to tell its null placeholders from
// members a hook erased.
bool has(const Json& object, const char* name) {
  return object.is_object() && object.contains(name);
}

// Absent members read as null, so a document that a hook cut down can still be built to the end.
// The result may point into the given object, which must outlive it.
const Json& memberOr(const Json& object, const char* name) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto found = object.find(name);
  return found == object.end() ? none : *found;
}

}  // namespace

const PrivateKey& fixtureKey(std::string_view role) {
  static const PrivateKey buyer = keyFromSeed("zel fixture buyer identity");
  static const PrivateKey seller = keyFromSeed("zel fixture seller identity");
  static const PrivateKey market = keyFromSeed("zel fixture market identity");
  if (role == "buyer") return buyer;
  if (role == "seller") return seller;
  if (role == "market") return market;
  throw std::logic_error("no fixture key for that role");
}

std::string fixturePublicKey(std::string_view role) {
  return fixtureKey(role).publicKey().hex();
}

BuildSettings fixtureSettings() {
  BuildSettings settings;
  settings.role = "buyer";
  settings.marketOrigin = std::string(kFixtureOrigin);
  settings.marketPublicKey = fixturePublicKey("market");
  settings.dataFolder = "ZelMarket/Signer";
  return settings;
}

std::string MarketFixture::publicKeyOf(std::string_view role) const {
  if (role == "buyer" && buyerPublicKey) return *buyerPublicKey;
  if (role == "market" && marketKey) return marketKey->publicKey().hex();
  return fixturePublicKey(role);
}

bool MarketFixture::signsOwnProofs(std::string_view role) const {
  return role == "buyer" && buyerPublicKey.has_value();
}

const PrivateKey& MarketFixture::signingKeyOf(std::string_view role) const {
  // Falling through to fixtureKey would sign with the buyer's test key while the documents carry
  // buyerPublicKey, and the signature would not match.
  if (signsOwnProofs(role)) throw std::logic_error("the buyer signs its own documents");
  if (role == "market" && marketKey) return *marketKey;
  return fixtureKey(role);
}

Json MarketFixture::chainProfileObject() {
  Json profile = Json::object();
  profile["network"] = "main";
  profile["genesis"] = "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
  profile["checkpointHeight"] = 961640;
  profile["checkpointHash"] = "0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb";
  return profile;
}

Json MarketFixture::feePolicyObject() {
  Json policy = Json::object();
  policy["version"] = "buyer-reserve-review-v1";
  policy["payer"] = "buyer";
  policy["unusedReserve"] = "buyer";
  policy["minimumOutputSats"] = "546";
  policy["platformFeeIncluded"] = false;
  policy["replacement"] = "not-authorized";
  return policy;
}

// Integer arithmetic keeps the amount exact. 250000 sats split into 0 and 250000, padding to eight
// digits gives 00250000, and dropping trailing zeros gives "0.0025". A whole amount such as
// 100000000 gives "1" without a point.
std::string MarketFixture::zelText(std::uint64_t sats) {
  std::string whole = std::to_string(sats / 100000000);
  std::string fraction = std::to_string(sats % 100000000);
  fraction.insert(0, 8 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? whole : whole + "." + fraction;
}

// The digest of this object is the tweak for one role's identity key. It ties the order key to the
// chain, origin, order, revision and the whole keys object, while the role member keeps the
// parties' tweaks apart.
Json MarketFixture::tweakObject(const Json& contract, std::string_view role) {
  const Json& preflight = memberOr(contract, "preflight");
  Json object = Json::object();
  object["domain"] = "zel-production-order-key-v3";
  object["chainProfile"] = memberOr(contract, "chainProfile");
  object["origin"] = memberOr(contract, "origin");
  object["orderId"] = memberOr(preflight, "orderId");
  object["revision"] = memberOr(contract, "revision");
  object["preflightHash"] = memberOr(preflight, "preflightHash");
  object["keys"] = memberOr(contract, "keys");
  object["role"] = std::string(role);
  return object;
}

// Only public keys are needed here: adding the same tweak to the private identity key gives the
// private key that matches the order key.
Json MarketFixture::orderKeysOf(const Json& contract) {
  Json keys = Json::object();
  for (const char* role : {"buyer", "seller", "market"}) {
    const Json& text = memberOr(memberOr(contract, "keys"), role);
    const auto identity =
        text.is_string() ? PublicKey::parseHex(text.get<std::string>()) : std::nullopt;
    const auto orderKey =
        identity ? identity->tweakAdd(toHash(digest(tweakObject(contract, role)))) : std::nullopt;
    keys[role] = orderKey ? Json(orderKey->hex()) : Json();
  }
  return keys;
}

// Assembles a 2-of-3 multisig script: 52 is OP_2, 21 pushes a 33-byte compressed key, 53 is OP_3
// and ae is OP_CHECKMULTISIG. The 53 is fixed, so callers must pass three keys, which make 1 + 3 *
// 34 + 2 = 105 bytes. Sorting makes the script independent of role order; lowercase hex of equal
// length sorts like the raw bytes.
std::string MarketFixture::witnessScriptOf(std::vector<std::string> orderKeys, bool sort) {
  if (sort) std::sort(orderKeys.begin(), orderKeys.end());
  std::string script = "52";
  for (const auto& key : orderKeys) script += "21" + key;
  return script + "53ae";
}

// A version 0 witness output: 00, then 20 to push the 32-byte SHA-256 of the script. Text that
// does not decode is hashed as empty input.
std::string MarketFixture::scriptPubKeyOf(std::string_view witnessScript) {
  const auto bytes = hexDecode(witnessScript);
  return "0020" + hexEncode(sha256(bytes ? ByteView(*bytes) : ByteView()));
}

std::string MarketFixture::p2wpkhOf(std::string_view publicKeyHex) {
  const auto bytes = hexDecode(publicKeyHex);
  return "0014" + hexEncode(hash160(bytes ? ByteView(*bytes) : ByteView()));
}

// contract() passes its identity keys, so payouts go to those and not to the tweaked order keys.
Json MarketFixture::payoutScriptsOf(const Json& keys) {
  Json scripts = Json::object();
  for (const char* role : {"buyer", "seller"}) {
    const Json& key = memberOr(keys, role);
    scripts[role] = p2wpkhOf(key.is_string() ? key.get<std::string>() : std::string());
  }
  return scripts;
}

// The leading sentence separates the two kinds of signature: fundingMessage puts another one in
// front, so the same challenge gives a different digest there.
Hash32 MarketFixture::contractMessage(const Json& challenge) {
  const std::string message =
      "ZEL Market: production contract review only, NOT a payment or funding authorization. v1\n" +
      canonicalText(challenge);
  return sha256(asBytes(message));
}

Json MarketFixture::snapshot() const {
  Json shipping = Json::object();
  shipping["carrier"] = "DHL";
  shipping["service"] = "standard";
  shipping["weightKg"] = 1.0;
  shipping["insured"] = true;
  Json feePolicy = Json::object();
  feePolicy["version"] = "platform-fee-v2";
  feePolicy["rate"] = 0.025;
  feePolicy["notes"] = nullptr;

  Json s = Json::object();
  s["orderId"] = orderId;
  s["listingId"] = "lst-2041";
  s["sellerProfileId"] = "sp-77";
  s["title"] = "Hand-bound notebook \u00e9cru";
  s["description"] = "A5, 120 pages, linen cover.\nThread-sewn.";
  s["terms"] = "Ships within 3 days. Returns accepted within 14 days.";
  s["totalZel"] = zelText(sellerPriceSats);
  s["delivery"] = "shipping";
  s["destinationCountry"] = "DE";
  s["shipping"] = shipping;
  s["platformFeePolicy"] = feePolicy;
  // Running the hook in here carries an edit to both users of the snapshot: the hash in
  // preflight() and the copy in contract().
  if (editSnapshot) editSnapshot(s);
  return s;
}

Json MarketFixture::preflight() const {
  Json p = Json::object();
  p["schema"] = "zel-escrow-order-preflight-v1";
  p["orderId"] = orderId;
  p["snapshotHash"] = digest(snapshot());
  p["accountBindingHash"] = nonceOf("account-binding", orderId);
  p["paymentMode"] = "escrow_setup";
  p["sellerPriceSats"] = std::to_string(sellerPriceSats);
  p["fundingEnabled"] = false;
  p["signingEnabled"] = false;
  if (editPreflight) editPreflight(p);
  p["preflightHash"] = digest(p);
  return p;
}

Json MarketFixture::contract() const {
  Json keys = Json::object();
  for (const char* role : {"buyer", "seller", "market"}) keys[role] = publicKeyOf(role);

  Json c = Json::object();
  c["schema"] = "zel-production-contract-review-v3";
  c["chainProfile"] = chainProfileObject();
  c["origin"] = settings.marketOrigin;
  c["revision"] = revision;
  c["preflight"] = preflight();
  c["snapshot"] = snapshot();
  c["keys"] = keys;
  c["sellerPriceSats"] = std::to_string(sellerPriceSats);
  c["buyerFeeReserveSats"] = std::to_string(buyerFeeReserveSats);
  c["totalDepositSats"] = std::to_string(sellerPriceSats + buyerFeeReserveSats);
  c["feePolicy"] = feePolicyObject();
  // These nulls reserve the derived members before the inputs hook runs. Erasing one there keeps
  // it out of the finished contract, but a value written there is overwritten below; use
  // editContract to replace a derived value.
  c["orderKeys"] = nullptr;
  c["witnessScript"] = nullptr;
  c["scriptPubKey"] = nullptr;
  c["payoutScripts"] = nullptr;
  c["fundingEnabled"] = false;
  if (editContractInputs) editContractInputs(c);

  // Derived members are filled in where the inputs hook left them in place.
  const Json orderKeys = orderKeysOf(c);
  std::vector<std::string> keyTexts;
  for (const auto& [role, key] : orderKeys.items()) {
    keyTexts.push_back(key.is_string() ? key.get<std::string>() : std::string());
  }
  const std::string script = witnessScriptOf(keyTexts);
  if (has(c, "orderKeys")) c["orderKeys"] = orderKeys;
  if (has(c, "witnessScript")) c["witnessScript"] = script;
  if (has(c, "scriptPubKey")) c["scriptPubKey"] = scriptPubKeyOf(script);
  if (has(c, "payoutScripts")) c["payoutScripts"] = payoutScriptsOf(memberOr(c, "keys"));
  // Nothing derived is recomputed after this hook except the contract hash.
  if (editContract) editContract(c);
  c["contractHash"] = digest(c);
  return c;
}

std::string MarketFixture::contractHash() const {
  return contract()["contractHash"];
}

// Only the contract hash and the revision are read from the built contract. The order id, origin
// and public key come from the fixture, so a contract hook does not change them here.
Json MarketFixture::challenge(std::string_view role) const {
  const Json c = contract();
  Json ch = Json::object();
  ch["schema"] = "zel-production-contract-challenge-v1";
  ch["purpose"] = "review-production-contract-not-payment";
  ch["origin"] = settings.marketOrigin;
  ch["contractHash"] = c["contractHash"];
  ch["orderId"] = orderId;
  ch["revision"] = memberOr(c, "revision");
  ch["role"] = std::string(role);
  ch["publicKey"] = publicKeyOf(role);
  ch["nonce"] = nonceOf("contract-challenge", role);
  ch["issuedAt"] = issuedAt;
  ch["expiresAt"] = issuedAt + kWindowMs;
  if (editChallenge) editChallenge(ch, role);
  return ch;
}

Json MarketFixture::request(std::string_view role) const {
  Json r = Json::object();
  r["schema"] = "zel-production-contract-request-v1";
  r["contract"] = contract();
  r["challenge"] = challenge(role);
  if (editRequest) editRequest(r, role);
  return r;
}

std::string MarketFixture::requestText(std::string_view role) const {
  return compactText(request(role));
}

Json MarketFixture::proof(std::string_view role) const {
  if (signsOwnProofs(role)) {
    if (buyerContractProof.is_null()) throw std::logic_error("no contract proof of the buyer yet");
    return buyerContractProof;
  }
  const Json ch = challenge(role);
  Json p = Json::object();
  p["schema"] = "zel-production-contract-proof-v1";
  p["challenge"] = ch;
  // The signature is made after editChallenge has run, so it covers the edited challenge.
  p["signature"] = base64Encode(signingKeyOf(role).signDigest(contractMessage(ch)));
  return p;
}

Hash32 MarketFixture::fundingMessage(const Json& challenge) {
  const std::string message =
      "ZEL Market: authorize this exact production escrow deposit; no spending permission. v1\n" +
      canonicalText(challenge);
  return sha256(asBytes(message));
}

Json MarketFixture::proofs() const {
  Json p = Json::object();
  for (const char* role : {"buyer", "seller", "market"}) p[role] = proof(role);
  // Edits here come after signing and can break a signature, but receipt() hashes the edited
  // proofs and so still agrees with them.
  if (editProofs) editProofs(p);
  return p;
}

// One, two and three minutes after issue: inside the 900000 ms challenge window, and before the
// funding challenge while fundingIssuedAfter keeps its default of 300000.
Json MarketFixture::acceptedAt() const {
  Json a = Json::object();
  a["buyer"] = issuedAt + 60000;
  a["seller"] = issuedAt + 120000;
  a["market"] = issuedAt + 180000;
  if (editAcceptedAt) editAcceptedAt(a);
  return a;
}

Json MarketFixture::receipt() const {
  const Json allProofs = proofs();
  Json hashes = Json::object();
  for (const char* role : {"buyer", "seller", "market"}) {
    hashes[role] = digest(memberOr(allProofs, role));
  }
  Json r = Json::object();
  r["schema"] = "zel-production-contract-review-receipt-v1";
  r["contractHash"] = contractHash();
  r["proofHashes"] = hashes;
  r["acceptedAt"] = acceptedAt();
  r["fundingEnabled"] = false;
  if (editReceipt) editReceipt(r);
  r["receiptHash"] = digest(r);
  return r;
}

Json MarketFixture::terms() const {
  const Json c = contract();
  // Hashing the receipt without its receiptHash repeats the step receipt() took just before adding
  // that member, so edits by editReceipt are covered.
  Json receiptBody = receipt();
  receiptBody.erase("receiptHash");
  Json t = Json::object();
  t["schema"] = "zel-production-funding-terms-v1";
  t["chainProfile"] = memberOr(c, "chainProfile");
  t["origin"] = memberOr(c, "origin");
  t["orderId"] = memberOr(memberOr(c, "preflight"), "orderId");
  t["contractHash"] = memberOr(c, "contractHash");
  t["reviewReceiptHash"] = digest(receiptBody);
  t["scriptPubKey"] = memberOr(c, "scriptPubKey");
  t["valueSats"] = memberOr(c, "totalDepositSats");
  t["minimumConfirmations"] = 3;
  t["depositPolicy"] = "one-exact-output-other-outputs-require-review";
  t["lateDepositPolicy"] = "permanent-monitoring-no-automatic-unlock";
  t["replacementPolicy"] = "not-authorized";
  t["spendingAuthorized"] = false;
  if (editTerms) editTerms(t);
  t["fundingTermsHash"] = digest(t);
  return t;
}

std::string MarketFixture::fundingTermsHash() const {
  return terms()["fundingTermsHash"];
}

// The order id comes through the terms from the contract's preflight, so an edit there shows up
// here, unlike in challenge(). With the defaults the window runs from 1767225900000 to
// 1767226800000.
Json MarketFixture::fundingChallenge(std::string_view role) const {
  const Json t = terms();
  Json ch = Json::object();
  ch["schema"] = "zel-production-funding-challenge-v1";
  ch["purpose"] = "authorize-exact-escrow-deposit";
  ch["origin"] = settings.marketOrigin;
  ch["orderId"] = memberOr(t, "orderId");
  ch["contractHash"] = memberOr(t, "contractHash");
  ch["fundingTermsHash"] = memberOr(t, "fundingTermsHash");
  ch["role"] = std::string(role);
  ch["publicKey"] = publicKeyOf(role);
  ch["nonce"] = nonceOf("funding-challenge", role);
  ch["issuedAt"] = fundingIssuedAt();
  ch["expiresAt"] = fundingIssuedAt() + kWindowMs;
  if (editFundingChallenge) editFundingChallenge(ch, role);
  return ch;
}

// The parts come from separate calls and agree only because building is repeatable.
// editAcceptedAt, for instance, runs once for the bundle and again inside receipt(), so a hook
// that counts calls or draws random values would make them disagree.
Json MarketFixture::fundingRequest(std::string_view role) const {
  Json bundle = Json::object();
  bundle["contract"] = contract();
  bundle["proofs"] = proofs();
  bundle["acceptedAt"] = acceptedAt();
  bundle["receipt"] = receipt();
  Json r = Json::object();
  r["schema"] = "zel-production-funding-request-v1";
  r["bundle"] = bundle;
  r["terms"] = terms();
  r["challenge"] = fundingChallenge(role);
  if (editFundingRequest) editFundingRequest(r, role);
  return r;
}

std::string MarketFixture::fundingRequestText(std::string_view role) const {
  return compactText(fundingRequest(role));
}

Json MarketFixture::fundingProof(std::string_view role) const {
  // The stored proof is returned as it is, without comparing it with the current challenge.
  // Changing an input after the buyer signed leaves a proof of the earlier documents.
  if (signsOwnProofs(role)) {
    if (buyerFundingProof.is_null()) throw std::logic_error("no funding proof of the buyer yet");
    return buyerFundingProof;
  }
  const Json ch = fundingChallenge(role);
  Json p = Json::object();
  p["schema"] = "zel-production-funding-proof-v1";
  p["challenge"] = ch;
  p["signature"] = base64Encode(signingKeyOf(role).signDigest(fundingMessage(ch)));
  return p;
}

}  // namespace zel::test
