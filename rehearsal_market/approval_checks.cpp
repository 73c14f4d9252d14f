/*
 * Compares what the buyer's signer returned for each step of one order with what the order record
 * says was issued. The expected side is read from the stored request or derived from it; the
 * approval supplies the side under test. A failing check throws, so order matters: the member-set
 * check comes first, and the lines after it may read members with at(). Contract and funding
 * proofs share one routine and differ in step name and message builder. Payouts and withdrawals
 * also rebuild the transaction digest from the issued request, and the signature has to verify
 * over that digest.
 */
#include "rehearsal_market/approval_checks.h"

#include <optional>

#include "support/market_fixture.h"
#include "zel_market_escrow_lab/escrow_signer.h"
#include "zel_market_escrow_lab/transaction.h"
#include "zel_market_escrow_lab/unified_digest.h"

namespace zel::rehearsal {
namespace {

using test::MarketFixture;

// A member path of a document the market issued itself, so it is known to be there.
const Json& at(const Json& value, std::initializer_list<const char*> path) {
  // The result refers into value and lives only as long as that document. A name that is missing
  // throws from the JSON library and does not become a named check failure.
  const Json* node = &value;
  for (const char* name : path) node = &node->at(name);
  return *node;
}

std::string text(const Json& value, std::initializer_list<const char*> path) {
  return at(value, path).get<std::string>();
}

// Used for keys out of the market's own record. A bad one is a fault of the record, not of the
// approval, so it throws logic_error and is not reported as a failed check.
PublicKey keyOf(const std::string& hex) {
  auto key = PublicKey::parseHex(hex);
  if (!key) throw std::logic_error("the record holds a key that is not on the curve");
  return *key;
}

Bytes bytesOf(const std::string& hex) {
  auto bytes = hexDecode(hex);
  if (!bytes) throw std::logic_error("the record holds hex that is not hex");
  return *bytes;
}

// The challenge the buyer signed is, member for member, the one this market issued.
void sameChallenge(CheckList& checks, const Json& approval, const Json& issued,
                   std::string_view what) {
  // The whole digests are compared; the 16 characters are only for display. checkProof has already
  // run the member-set check, so the approval does have a challenge here.
  checks.require(digest(member(approval, "challenge")) == digest(issued), "challenge",
                 "the one issued for this order (digest " + digest(issued).substr(0, 16) + "…)",
                 "not the challenge of the " + std::string(what) + " this market issued");
}

void insideWindow(CheckList& checks, const Json& challenge, std::int64_t now,
                  std::string_view step) {
  const std::int64_t issuedAt = challenge.at("issuedAt").get<std::int64_t>();
  const std::int64_t expiresAt = challenge.at("expiresAt").get<std::int64_t>();
  // The window is half open and in milliseconds. With issuedAt 1000 and expiresAt 61000, now =
  // 1000 is accepted, now = 31500 reports 29500 / 1000 = 29 s left, and now = 61000 is refused.
  checks.require(now >= issuedAt && now < expiresAt, "challenge window",
                 "accepted " + std::to_string((expiresAt - now) / 1000) + " s before it expires",
                 "the request expired; issue a fresh one with the " + std::string(step) + " step");
}

// The partial signature entry that signing adds: key 02 and the order key, value DER and 0x21.
void checkPartialSignature(CheckList& checks, const Bytes& value, const PublicKey& orderKey,
                           const Hash32& spendDigest) {
  // The emptiness test has to come before back(), which needs at least one byte.
  checks.require(!value.empty() && value.back() == kUnifiedHashType, "partial signature hash type",
                 "ALL|UNIFIED (0x21)", "the signature does not end with the hash type 0x21");
  // The hash type byte is not part of the DER signature and is cut off first: of a 71-byte value,
  // 70 bytes are verified. The check above threw on an empty value, so size() - 1 cannot wrap
  // around.
  checks.derSignature(ByteView(value).first(value.size() - 1), orderKey, spendDigest,
                      "partial signature", "the buyer's order key");
}

EscrowPsbt psbtOf(CheckList& checks, const Json& approval) {
  const Json& text = member(approval, "psbt");
  if (!text.is_string()) checks.fail("psbt", "psbt is not a text");
  std::optional<EscrowPsbt> psbt;
  // A parse error would otherwise leave as a plain exception; here it becomes a named check
  // failure. The optional lets the PSBT outlive the try block, and since fail() never returns, it
  // holds a value afterwards.
  try {
    psbt.emplace(EscrowPsbt::parse(text.get<std::string>()));
  } catch (const std::exception& failure) {
    checks.fail("psbt", std::string("not an escrow PSBT: ") + failure.what());
  }
  // Parsing and writing back must give the identical text, so a second spelling of the same PSBT
  // is refused.
  checks.require(psbt->serialize() == text.get<std::string>(), "psbt",
                 "an escrow PSBT in canonical encoding", "the PSBT text is not canonical");
  return std::move(*psbt);
}

// Nothing but the buyer's partial signature was added to the requested PSBT.
Bytes addedSignature(CheckList& checks, const EscrowPsbt& signedPsbt, const EscrowPsbt& requested,
                     const std::string& orderKeyHex) {
  const auto& before = requested.inputMaps().at(0).entries();
  const auto& after = signedPsbt.inputMaps().at(0).entries();
  // Entries are compared by position, so the new one must be last. If the request has 3 entries in
  // its input map, the answer must have 4: entries 0 to 2 unchanged and entry 3 the signature.
  bool same = signedPsbt.unsignedTransaction() == requested.unsignedTransaction() &&
              signedPsbt.outputMaps().size() == requested.outputMaps().size() &&
              after.size() == before.size() + 1;
  // The test of same in the loop condition also guards the indexing: when the entry counts differ,
  // the loop does not run and after[i] is never read past its end.
  for (std::size_t i = 0; same && i < before.size(); ++i) {
    same = after[i].key == before[i].key && after[i].value == before[i].value;
  }
  // Signing adds nothing to the outputs, so a single entry in any output map of the answer is a
  // refusal.
  for (const PsbtMap& map : signedPsbt.outputMaps()) same = same && map.empty();
  // back() is reached only while same is true, which implies at least one entry. The key is
  // compared as hex: type 02 followed by the buyer's order key.
  checks.require(same && after.back().key == "02" + orderKeyHex, "psbt content",
                 "the requested PSBT with one partial signature added",
                 "the PSBT is not the requested one with only the buyer's partial signature added");
  return after.back().value;
}

// Takes the amount and both scripts from the issued contract and nothing from the approval, so a
// signature made over other values does not verify. There is one amount and one script because
// input 0, the deposit, is the one being signed.
Hash32 spendDigestOf(const Json& request, const Transaction& spend) {
  const Json& contract = at(request, {"authorization", "bundle", "contract"});
  const std::vector<std::uint64_t> amounts = {
      std::stoull(contract.at("totalDepositSats").get<std::string>())};
  const std::vector<Bytes> scripts = {bytesOf(contract.at("scriptPubKey").get<std::string>())};
  return escrowDigest(spend, 0, bytesOf(contract.at("witnessScript").get<std::string>()), amounts,
                      scripts);
}

}  // namespace

void checkEnrollment(CheckList& checks, const Json& enrollment, const BuildSettings& settings) {
  checks.members(
      enrollment,
      {"schema", "chainProfile", "origin", "role", "publicKey", "recoveryVerifiedLocally"},
      "enrollment members");
  checks.equals(enrollment, "schema", "zel-production-enrollment-v1", "enrollment schema");
  // The profile is an object, so it is compared as a whole through its digest with the main
  // network profile the market fixture builds.
  checks.require(
      digest(enrollment.at("chainProfile")) == digest(MarketFixture::chainProfileObject()),
      "chain profile", "main network", "the enrollment is for another chain profile");
  checks.require(enrollment.at("origin") == Json(settings.marketOrigin), "enrollment origin",
                 settings.marketOrigin,
                 "the enrollment is of " + compactText(enrollment.at("origin")) +
                     ", a signer of another market: use the rehearsal build of the signer");
  checks.equals(enrollment, "role", "buyer", "enrollment role");
  // textOf turns a value that is not a string into an empty text, so a wrong type ends in the same
  // named failure as a malformed key.
  const std::string key = textOf(enrollment.at("publicKey"));
  checks.require(PublicKey::parseHex(key).has_value(), "enrollment key", shortKey(key),
                 "publicKey is not a compressed secp256k1 key");
  // Compared as JSON, so only the boolean true passes; the text "true" does not.
  checks.require(enrollment.at("recoveryVerifiedLocally") == Json(true), "recovery verified",
                 "the signer verified its backup", "recoveryVerifiedLocally is not true");
}

void checkConnection(CheckList& checks, const Json& approval, const OrderRecord& record,
                     const BuildSettings& settings) {
  const Json& request = record.step("connect").request;
  // Must stay ahead of the at("enrollment") reads below, which would throw an unnamed error on an
  // approval without that member.
  checks.members(approval, {"schema", "orderId", "expectedPreflightHash", "enrollment"}, "members");
  checks.equals(approval, "orderId", record.orderId(), "order");
  checks.equals(approval, "expectedPreflightHash", text(request, {"expectedPreflightHash"}),
                "preflight hash");
  checkEnrollment(checks, approval.at("enrollment"), settings);
  // checkEnrollment shows only that the key is well formed. This line ties it to the buyer key of
  // this order.
  checks.equals(approval.at("enrollment"), "publicKey", record.buyerKey(), "enrolled key");
}

namespace {

// The buyer's proof of a contract or funding request: the challenge issued, inside its window,
// signed by the buyer over that step's message.
void checkProof(CheckList& checks, const Json& approval, const OrderRecord& record,
                std::int64_t now, const char* step, Hash32 (*messageOf)(const Json& challenge)) {
  // The window and the signed message below are taken from this stored challenge, not from the
  // approval's copy, so the signer cannot supply its own times.
  const Json& issued = record.step(step).request.at("challenge");
  checks.members(approval, {"schema", "challenge", "signature"}, "members");
  sameChallenge(checks, approval, issued, std::string(step) + " request");
  insideWindow(checks, issued, now, step);
  checks.signature(approval.at("signature"), keyOf(record.buyerKey()), messageOf(issued),
                   "signature", "the buyer's key");
}

}  // namespace

void checkContractProof(CheckList& checks, const Json& approval, const OrderRecord& record,
                        std::int64_t now) {
  checkProof(checks, approval, record, now, "contract", &MarketFixture::contractMessage);
}

void checkFundingProof(CheckList& checks, const Json& approval, const OrderRecord& record,
                       std::int64_t now) {
  checkProof(checks, approval, record, now, "funding", &MarketFixture::fundingMessage);
}

// The caller has already picked the payout step by its request hash. The text members are compared
// first, then the PSBT is parsed, compared with the requested one, and its added signature
// verified.
void checkSignedPayout(CheckList& checks, const Json& approval, const OrderStep& payout,
                       const OrderRecord& record) {
  const Json& request = payout.request;
  checks.members(approval,
                 {"schema", "orderId", "contractHash", "fundingTermsHash", "requestHash",
                  "transactionHash", "signerRole", "signerPublicKey", "orderPublicKey", "psbt"},
                 "members");
  checks.equals(approval, "orderId", record.orderId(), "order");
  checks.equals(approval, "contractHash",
                text(request, {"authorization", "bundle", "contract", "contractHash"}),
                "contract hash");
  checks.equals(approval, "fundingTermsHash",
                text(request, {"authorization", "terms", "fundingTermsHash"}),
                "funding terms hash");
  checks.equals(approval, "requestHash", text(request, {"requestHash"}), "request hash");
  checks.equals(approval, "transactionHash", text(request, {"transaction", "transactionHash"}),
                "transaction hash");
  checks.equals(approval, "signerRole", "buyer", "signer role");
  checks.equals(approval, "signerPublicKey", record.buyerKey(), "signer key");
  // Two different keys are involved: signerPublicKey is the buyer's key in the record, while the
  // order key comes from the contract. The partial signature must verify under the order key.
  const std::string orderKey = buyerOrderKey(request);
  checks.equals(approval, "orderPublicKey", orderKey, "order key");

  const EscrowPsbt signedPsbt = psbtOf(checks, approval);
  const EscrowPsbt requested = EscrowPsbt::parse(text(request, {"transaction", "psbt"}));
  const Bytes added = addedSignature(checks, signedPsbt, requested, orderKey);
  // The digest is built from the requested transaction. addedSignature has established that the
  // signed PSBT carries the same unsigned transaction, so it covers both.
  checkPartialSignature(checks, added, keyOf(orderKey),
                        spendDigestOf(request, requested.transaction()));
}

void checkSignedWithdrawal(CheckList& checks, const Json& approval, const OrderRecord& record) {
  const Json& withdrawal = record.step("withdrawal").request.at("withdrawal");
  const std::string requestHash = text(withdrawal, {"requestHash"});
  // The approval has two layers, an outer one with the order and an inner result. The request hash
  // stands in both and each copy must match, so a result cannot be wrapped for another request.
  checks.members(approval, {"schema", "orderId", "requestHash", "result"}, "members");
  checks.equals(approval, "orderId", record.orderId(), "order");
  checks.equals(approval, "requestHash", requestHash, "request hash");
  const Json& result = approval.at("result");
  checks.members(result, {"schema", "requestHash", "publicKey", "signature"}, "result members");
  checks.equals(result, "schema", "zel-production-withdrawal-signed-v1", "result schema");
  checks.equals(result, "requestHash", requestHash, "result request hash");
  checks.equals(result, "publicKey", record.buyerKey(), "result key");
  const PublicKey buyer = keyOf(record.buyerKey());
  // Unlike a partial signature in a PSBT, this one is base64 of the bare DER bytes, with no hash
  // type byte to strip.
  checks.signature(result.at("signature"), buyer, withdrawalDigest(withdrawal, buyer), "signature",
                   "the buyer's key");
}

std::string buyerOrderKey(const Json& spendRequest) {
  return text(spendRequest, {"authorization", "bundle", "contract", "orderKeys", "buyer"});
}

Hash32 withdrawalDigest(const Json& withdrawal, const PublicKey& buyer) {
  const Transaction spend = Transaction::parse(bytesOf(text(withdrawal, {"unsignedHex"})));
  const std::string keyHash = hexEncode(hash160(buyer.bytes()));
  // This is the value of the output being spent, not the amount paid out. With the withdrawal
  // fixture's defaults it is 100000 sats, while 100000 - 500 = 99500 goes to the destination.
  const std::vector<std::uint64_t> amounts = {
      std::stoull(text(withdrawal, {"parent", "valueSats"}))};
  // The spent output's script is witness version 0 with the 20-byte key hash, 22 bytes in all. The
  // script code below is the 25-byte pay-to-key-hash form of the same hash, as BIP 143 defines it
  // for such outputs.
  const std::vector<Bytes> scripts = {bytesOf("0014" + keyHash)};
  return escrowDigest(spend, 0, bytesOf("76a914" + keyHash + "88ac"), amounts, scripts);
}

}  // namespace zel::rehearsal
