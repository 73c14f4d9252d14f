#include "zel_escrow_rehearsal/documents/production_withdrawal.h"

#include <array>
#include <optional>
#include <utility>

#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_market_escrow_lab/bech32.h"
#include "zel_market_escrow_lab/failures.h"
#include "zel_market_escrow_lab/unified_digest.h"

namespace zel {
namespace {

constexpr std::size_t kParentMinBytes = 10;
constexpr std::size_t kParentMaxBytes = 100000;
constexpr std::size_t kParentMaxInputs = 100;
constexpr std::size_t kParentMaxOutputs = 100;
constexpr std::uint64_t kMaxSats = 2100000000000000ULL;

using Review = ProductionWithdrawalReview;

// "^[1-9][0-9]{0,4}$": the fee forms a user may type and a request may carry.
[[nodiscard]] std::optional<std::uint64_t> feeValue(std::string_view text) {
  if (text.empty() || text.size() > 5 || text[0] < '1' || text[0] > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// "^(?:[a-f0-9]{2}){10,100000}$", checked without a backtracking engine on 200000 characters.
bool isParentHex(std::string_view text) {
  return text.size() % 2 == 0 && text.size() >= 2 * kParentMinBytes &&
         text.size() <= 2 * kParentMaxBytes && isLowerHex(text);
}

// The member sets are checked with exact before any member is read.
constexpr checks::MemberReader member(kWithdrawalMismatch);

// A JSON integer (never a float or a string) from 0 up.
[[nodiscard]] std::optional<std::uint64_t> nonNegativeInteger(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// The unsigned withdrawal transaction, byte for byte.
Bytes withdrawalBytes(const Hash32& parentHash, std::uint32_t vout, std::uint64_t outputSats,
                      ByteView destinationScript) {
  static constexpr std::array<std::uint8_t, 4> kVersion = {0x02, 0x00, 0x00, 0x00};
  static constexpr std::array<std::uint8_t, 4> kSequence = {0xfe, 0xff, 0xff, 0xff};
  static constexpr std::array<std::uint8_t, 4> kLockTime = {0x00, 0x00, 0x00, 0x00};
  Bytes out;
  out.reserve(60 + destinationScript.size());
  appendBytes(out, kVersion);
  out.push_back(0x01);
  appendBytes(out, parentHash);
  appendBytes(out, Review::le(vout, 4));
  out.push_back(0x00);
  appendBytes(out, kSequence);
  out.push_back(0x01);
  appendBytes(out, Review::le(outputSats, 8));
  out.push_back(static_cast<std::uint8_t>(destinationScript.size()));
  appendBytes(out, destinationScript);
  appendBytes(out, kLockTime);
  return out;
}

Bytes decodeHex(std::string_view text) {
  std::optional<Bytes> bytes = hexDecode(text);
  Review::need(bytes.has_value());
  return std::move(*bytes);
}

// Member set, fixed values and the values the user supplied.
void checkFixedMembers(const Json& request, std::string_view destination,
                       std::string_view identityPublicKey, const BuildSettings& settings) {
  checks::exact(request,
                {"schema", "chainProfile", "origin", "role", "publicKey", "parentHex", "vout",
                 "parent", "destination", "feeSats", "outputSats", "unsignedHex", "requestHash"},
                kContractMismatch);
  member.equals(request, "schema", kWithdrawalRequestSchema);
  checks::chainProfileMatches(member(request, "chainProfile"), kWithdrawalMismatch);
  member.equals(request, "role", settings.role);
  member.equals(request, "publicKey", identityPublicKey);
  checks::fixedOrigin(member(request, "origin"), settings, kWithdrawalMismatch);
  member.equals(request, "destination", destination);
}

// The independently copied hash names exactly this request.
void checkRequestHash(const Json& request, std::string_view requestHash) {
  Review::need(checks::isHash(Json(std::string(requestHash))));
  member.equals(request, "requestHash", requestHash);
  checks::selfHash(request, "requestHash", kWithdrawalMismatch);
}

// The fee is within what the user accepts, and never above the program's own limit.
std::uint64_t checkFee(const Json& request, std::string_view maximumFee) {
  const std::optional<std::uint64_t> maximum = feeValue(maximumFee);
  Review::need(maximum.has_value());
  const std::optional<std::uint64_t> fee = feeValue(member.text(request, "feeSats"));
  Review::need(fee.has_value());
  Review::need(*maximum <= kWithdrawalMaxFeeSats && *fee <= *maximum);
  return *fee;
}

// The parent in its one canonical encoding; its parser's failures pass through. The parser
// reads what it can and leaves trailing bytes and longer length forms to the comparison, so a
// transaction in any other encoding is a mismatch rather than a parser failure.
Transaction canonicalParent(const Json& request) {
  const std::string& parentHex = member.text(request, "parentHex");
  Review::need(isParentHex(parentHex));
  const Bytes parentBytes = decodeHex(parentHex);
  std::size_t parentUsed = 0;
  Transaction parent = Transaction::readPrefix(parentBytes, parentUsed);
  Review::need(hexEncode(parent.serialize()) == parentHex);
  Review::need(!parent.inputs.empty() && parent.inputs.size() <= kParentMaxInputs);
  Review::need(!parent.outputs.empty() && parent.outputs.size() <= kParentMaxOutputs);
  return parent;
}

// The withdrawn output exists; gives its index.
std::uint32_t withdrawnOutput(const Json& request, const Transaction& parent) {
  const std::optional<std::uint64_t> vout = nonNegativeInteger(member(request, "vout"));
  Review::need(vout.has_value() && *vout < parent.outputs.size());
  return static_cast<std::uint32_t>(*vout);  // below the parent's 100 outputs
}

// The request describes that output, and the output belongs to the identity key; gives its
// amount.
std::uint64_t checkDescribedOutput(const Json& described, const TransactionOutput& spent,
                                   const std::string& parentId, const std::string& ownScript) {
  checks::exact(described, {"txid", "valueSats", "scriptPubKey"}, kContractMismatch);
  member.equals(described, "txid", parentId);
  Review::need(hexEncode(spent.script) == ownScript);
  member.equals(described, "scriptPubKey", ownScript);
  Review::need(spent.amount >= 0);
  const auto amount = static_cast<std::uint64_t>(spent.amount);
  member.equals(described, "valueSats", std::to_string(amount));
  return amount;
}

}  // namespace

ProductionWithdrawalReview::ProductionWithdrawalReview(Json request, Transaction transaction,
                                                       std::uint64_t inputAmount,
                                                       std::uint64_t feeSats, std::string ownScript)
    : request_(std::move(request)),
      transaction_(std::move(transaction)),
      inputAmount_(inputAmount),
      feeSats_(feeSats),
      ownScript_(std::move(ownScript)) {}

void ProductionWithdrawalReview::need(bool condition) {
  checks::require(condition, kWithdrawalMismatch);
}

Bytes ProductionWithdrawalReview::le(std::uint64_t value, std::size_t count) {
  Bytes out;
  out.reserve(count);
  appendLittleEndian(out, value, count);
  return out;
}

std::string ProductionWithdrawalReview::destinationScript(std::string_view address) {
  const std::optional<Bytes> program = segwitV0Program(kMainnetAddressPrefix, address);
  need(program.has_value());
  return std::string("00") + (program->size() == 20 ? "14" : "20") + hexEncode(*program);
}

ProductionWithdrawalReview ProductionWithdrawalReview::parse(
    const BuildSettings& settings, std::string_view requestText, std::string_view destination,
    std::string_view requestHash, std::string_view maximumFee, std::string_view identityPublicKey) {
  // Bounded text holding one JSON object.
  need(utf16Length(requestText) <= kWithdrawalRequestMaxLength);
  Json request = parseJson(requestText);
  if (!request.is_object()) throw TypeFailure("Expected a JSON object.");

  checkFixedMembers(request, destination, identityPublicKey, settings);
  checkRequestHash(request, requestHash);
  const std::uint64_t fee = checkFee(request, maximumFee);
  const Transaction parent = canonicalParent(request);
  const std::uint32_t vout = withdrawnOutput(request, parent);

  // The parent's id is the hash of its form without witness data, which is what an outpoint
  // names; a parent given with witnesses keeps its real id.
  const Hash32 parentHash = sha256d(parent.serializeWithoutWitness());
  const std::optional<PublicKey> identity = PublicKey::parseHex(identityPublicKey);
  need(identity.has_value());
  const std::string ownScript = "0014" + hexEncode(hash160(identity->bytes()));
  const std::uint64_t amount = checkDescribedOutput(member(request, "parent"), parent.outputs[vout],
                                                    displayOrderHex(parentHash), ownScript);

  // What is left after the fee is a relayable output.
  need(amount <= kMaxSats && amount >= fee + kWithdrawalMinOutputSats);
  const std::uint64_t outputSats = amount - fee;
  member.equals(request, "outputSats", std::to_string(outputSats));

  // Never back to the same key.
  const std::string destinationHex = destinationScript(destination);
  need(destinationHex != ownScript);

  // The request's copy of the transaction is exactly the one rebuilt from checked values.
  const Bytes unsignedBytes =
      withdrawalBytes(parentHash, vout, outputSats, decodeHex(destinationHex));
  member.equals(request, "unsignedHex", hexEncode(unsignedBytes));

  Transaction transaction = Transaction::parse(unsignedBytes);
  return ProductionWithdrawalReview(std::move(request), std::move(transaction), amount, fee,
                                    ownScript);
}

Json ProductionWithdrawalReview::sign(const PrivateKey& key, bool confirmed,
                                      bool recoveryVerified) const {
  need(confirmed && recoveryVerified);
  const std::string& publicKey = request_.at("publicKey").get_ref<const std::string&>();
  need(key.publicKey().hex() == publicKey);

  // The key-hash script code of the own output: OP_DUP OP_HASH160 <hash> OP_EQUALVERIFY
  // OP_CHECKSIG.
  const Bytes scriptCode = decodeHex("76a914" + ownScript_.substr(4) + "88ac");
  const std::array<std::uint64_t, 1> amounts = {inputAmount_};
  const std::array<Bytes, 1> scripts = {decodeHex(ownScript_)};
  const Hash32 digest = escrowDigest(transaction_, 0, scriptCode, amounts, scripts);

  // The signature primitive gives the DER bytes alone: the hash-type byte a partially signed
  // transaction would carry is never part of a withdrawal signature.
  const Bytes signature = key.signDigest(digest);
  const std::optional<PublicKey> requestKey = PublicKey::parseHex(publicKey);
  need(requestKey.has_value() && verifyDigestSignature(*requestKey, digest, signature));

  Json document = Json::object();
  document["schema"] = kWithdrawalSignedSchema;
  document["requestHash"] = request_.at("requestHash");
  document["publicKey"] = publicKey;
  document["signature"] = base64Encode(signature);
  return document;
}

std::string ProductionWithdrawalReview::reviewJson() const {
  const Json& parent = request_.at("parent");
  Json shown = Json::object();
  shown["network"] = "ZEL Blake2b mainnet";
  shown["role"] = request_.at("role");
  shown["sourceTxid"] = parent.at("txid");
  shown["sourceOutput"] = request_.at("vout");
  shown["inputSats"] = parent.at("valueSats");
  shown["destination"] = request_.at("destination");
  shown["receiveSats"] = request_.at("outputSats");
  shown["feeSats"] = request_.at("feeSats");
  shown["requestHash"] = request_.at("requestHash");
  shown["liveConfirmationsVerifiedByPhone"] = false;
  return displayText(shown);
}

}  // namespace zel
