/*
 * Extends the market documents to the transaction that spends the escrow deposit: the scenario
 * sets the payouts, the payouts become the outputs of a one-input transaction, and that is wrapped
 * in a PSBT and a hashed request. build() runs these steps in dependency order on one contract, so
 * a hook's change reaches what is derived after it. The digest and key methods rebuild the same
 * transaction without the request, to make signatures that fit it.
 */
#include "support/spend_fixture.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "zel_market_escrow_lab/unified_digest.h"

namespace zel::test {
namespace {

constexpr std::array<const char*, 3> kRoles{"buyer", "seller", "market"};

// A member, or null where a hook removed it or its parent.
const Json& field(const Json& object, const char* name) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto found = object.find(name);
  return found == object.end() ? none : *found;
}

// Missing, non-text or undecodable values become empty bytes, so a contract changed by a hook
// still yields a transaction and a PSBT.
Bytes hexBytes(const Json& value) {
  const auto bytes = value.is_string() ? hexDecode(value.get<std::string>()) : std::nullopt;
  return bytes ? *bytes : Bytes();
}

// Lowest byte first: 255000 is 0x3e418, so with width 8 it becomes 18 e4 03 followed by five zero
// bytes.
Bytes littleEndian(std::uint64_t value, std::size_t width) {
  Bytes out;
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
  return out;
}

void appendEntry(Bytes& out, const Bytes& key, const Bytes& value) {
  appendCompactSize(out, key.size());
  out.insert(out.end(), key.begin(), key.end());
  appendCompactSize(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// The closing zero byte reads as a key of length zero, which ends a PSBT map. An empty map is just
// that byte.
void appendMap(Bytes& out, const SpendMap& map) {
  for (const SpendMapEntry& entry : map) appendEntry(out, entry.key, entry.value);
  out.push_back(0x00);
}

// Amount text of a payout entry as the fixture wrote it, or 0 after a hook broke it.
std::uint64_t amountOf(const Json& entry) {
  const auto sats = entry.is_object() ? entry.find("sats") : entry.end();
  if (!entry.is_object() || sats == entry.end() || !sats->is_string()) return 0;
  try {
    return std::stoull(sats->get<std::string>());
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

std::int64_t SpendFixture::sellerPayout() const {
  if (scenario == "refund") return 0;
  if (scenario == "split-refund") return static_cast<std::int64_t>(sellerAwardSats.value_or(0));
  return static_cast<std::int64_t>(sellerPriceSats);
}

// The buyer gets what the seller does not, plus the reserve, less the network fee. With price
// 250000, reserve 5000 and a fee of 1000, a release leaves 4000, a refund 254000, and a split
// awarding the seller 100000 leaves 154000. Signed arithmetic lets a fee that is too large come
// out negative instead of wrapping.
std::int64_t SpendFixture::buyerPayout() const {
  return static_cast<std::int64_t>(sellerPriceSats) - sellerPayout() +
         static_cast<std::int64_t>(buyerFeeReserveSats) - static_cast<std::int64_t>(networkFeeSats);
}

Json SpendFixture::authorizationOf(const Json& contract) const {
  Json bundle = Json::object();
  bundle["contract"] = contract;
  bundle["proofs"] = proofs();
  bundle["acceptedAt"] = MarketFixture::acceptedAt();
  bundle["receipt"] = receipt();

  Json fundingProofs = Json::object();
  Json accepted = Json::object();
  std::int64_t at = fundingIssuedAt();
  for (const char* role : kRoles) {
    fundingProofs[role] = fundingProof(role);
    // The time advances before it is stored, so buyer, seller and market accept one, two and three
    // minutes after the funding challenge was issued.
    accepted[role] = at += 60000;
  }
  if (editFundingProofs) editFundingProofs(fundingProofs);
  if (editFundingAcceptedAt) editFundingAcceptedAt(accepted);

  Json a = Json::object();
  a["schema"] = "zel-production-funding-authorization-v1";
  a["bundle"] = bundle;
  a["terms"] = terms();
  a["proofs"] = fundingProofs;
  a["acceptedAt"] = accepted;
  a["spendingAuthorized"] = false;
  if (editAuthorization) editAuthorization(a);
  a["authorizationHash"] = digest(a);
  return a;
}

Json SpendFixture::depositOf(const Json& contract) const {
  Json d = Json::object();
  d["txid"] = depositTxid;
  d["vout"] = vout;
  d["fundingBlockHash"] = fundingBlockHash;
  d["valueSats"] = field(contract, "totalDepositSats");
  d["scriptPubKey"] = field(contract, "scriptPubKey");
  if (editDeposit) editDeposit(d);
  return d;
}

Json SpendFixture::decisionOf() const {
  Json d = Json::object();
  d["scenario"] = scenario;
  d["by"] = disputed ? "market" : "buyer";
  d["disputed"] = disputed;
  d["reason"] = reason;
  d["networkFeeSats"] = std::to_string(networkFeeSats);
  d["sellerAwardSats"] = scenario == "split-refund" && sellerAwardSats
                             ? Json(std::to_string(*sellerAwardSats))
                             : Json();
  if (editDecision) editDecision(d);
  return d;
}

Json SpendFixture::payoutsOf(const Json& contract) const {
  Json list = Json::array();
  const std::array<std::pair<const char*, std::int64_t>, 2> amounts{
      {{"buyer", buyerPayout()}, {"seller", sellerPayout()}}};
  for (const auto& [role, amount] : amounts) {
    // A party with nothing to receive gets no entry, and so no output. A refund therefore pays the
    // buyer alone.
    if (amount <= 0) continue;
    Json entry = Json::object();
    entry["role"] = role;
    entry["sats"] = std::to_string(amount);
    entry["scriptPubKey"] = field(field(contract, "payoutScripts"), role);
    list.push_back(entry);
  }
  if (editPayouts) editPayouts(list);
  return list;
}

Transaction SpendFixture::spendOf(const Json& payouts) const {
  Transaction tx;
  tx.version = littleEndianBytes32(2);
  tx.inputs.resize(1);
  if (!tx.inputs[0].setPreviousId(depositTxid)) throw std::logic_error("deposit id is not hex");
  tx.inputs[0].previousIndex = vout;
  // This sequence does not signal replacement under BIP 125, yet it is below the final value
  // 0xffffffff, so the lock time stays in force; at 0 it delays nothing.
  tx.inputs[0].sequence = littleEndianBytes32(0xfffffffe);
  for (const Json& entry : payouts) {
    tx.outputs.push_back(
        {static_cast<std::int64_t>(amountOf(entry)), hexBytes(field(entry, "scriptPubKey"))});
  }
  tx.lockTime = littleEndianBytes32(0);
  if (editSpend) editSpend(tx);
  return tx;
}

Bytes SpendFixture::witnessScript() const {
  return hexBytes(field(contract(), "witnessScript"));
}

// The amount comes from the fixture's fields and the scripts from the contract, so a hook that
// edits only totalDepositSats leaves the digest unchanged. Both lists have one entry, for the
// single input spendOf() builds.
Hash32 SpendFixture::digestOf(const Json& contract, const Transaction& spend) const {
  const std::vector<std::uint64_t> amounts = {sellerPriceSats + buyerFeeReserveSats};
  const std::vector<Bytes> scripts = {hexBytes(field(contract, "scriptPubKey"))};
  return escrowDigest(spend, 0, hexBytes(field(contract, "witnessScript")), amounts, scripts);
}

std::string SpendFixture::psbtOf(const Json& contract, const Transaction& spend) const {
  Bytes utxo = littleEndian(sellerPriceSats + buyerFeeReserveSats, 8);
  const Bytes escrow = hexBytes(field(contract, "scriptPubKey"));
  appendCompactSize(utxo, escrow.size());
  utxo.insert(utxo.end(), escrow.begin(), escrow.end());
  // The input map holds the witness UTXO (01), the signature hash type (03) and the witness script
  // (05). The type is a 32-bit little-endian number and must match the byte partialSignature()
  // appends.
  SpendMap input = {{{0x01}, utxo},
                    {{0x03}, {0x21, 0x00, 0x00, 0x00}},
                    {{0x05}, hexBytes(field(contract, "witnessScript"))}};
  if (editInputMap) editInputMap(input);
  // PSBT needs one output map per transaction output, even when the map is empty.
  std::vector<SpendMap> outputs(spend.outputs.size());
  if (editOutputMaps) editOutputMaps(outputs);

  Bytes out{0x70, 0x73, 0x62, 0x74, 0xff};
  appendEntry(out, {0x00}, spend.serialize());
  out.push_back(0x00);
  appendMap(out, input);
  for (const SpendMap& map : outputs) appendMap(out, map);
  std::string text = base64Encode(out);
  if (editPsbtText) editPsbtText(text);
  return text;
}

SpendDocuments SpendFixture::build() const {
  SpendDocuments d;
  d.contract = contract();
  d.authorization = authorizationOf(d.contract);
  d.deposit = depositOf(d.contract);
  d.decision = decisionOf();
  d.payouts = payoutsOf(d.contract);
  d.spend = spendOf(d.payouts);
  d.unsignedBytes = d.spend.serialize();
  d.psbt = psbtOf(d.contract, d.spend);

  Hash32 id = sha256d(d.unsignedBytes);
  // Transaction ids are shown with the bytes of the double SHA-256 reversed. The transactionHash
  // below is a single SHA-256 in its natural order.
  std::reverse(id.begin(), id.end());
  Json& t = d.transaction;
  t = Json::object();
  t["unsignedHex"] = hexEncode(d.unsignedBytes);
  t["transactionHash"] = hexEncode(sha256(d.unsignedBytes));
  t["txid"] = hexEncode(id);
  t["outputs"] = d.payouts;
  t["psbt"] = d.psbt;
  // This changes only the JSON; the spend, unsignedBytes and psbt members of the result keep their
  // earlier values.
  if (editTransaction) editTransaction(t);

  Json& r = d.request;
  r = Json::object();
  r["schema"] = "zel-production-spend-request-v1";
  r["authorization"] = d.authorization;
  r["deposit"] = d.deposit;
  r["decision"] = d.decision;
  r["transaction"] = d.transaction;
  if (editSpendRequest) editSpendRequest(r);
  r["requestHash"] = digest(r);
  // Edits here come after hashing, so they can leave requestHash out of step with the text;
  // editSpendRequest runs early enough to be covered.
  if (editHashedRequest) editHashedRequest(r);
  d.text = compactText(r);
  return d;
}

std::string SpendFixture::requestHash() const {
  const Json request = build().request;
  const auto hash = request.find("requestHash");
  return hash != request.end() && hash->is_string() ? hash->get<std::string>() : std::string();
}

Transaction SpendFixture::spendTransaction() const {
  return spendOf(payoutsOf(contract()));
}

Hash32 SpendFixture::spendDigest() const {
  const Json c = contract();
  return digestOf(c, spendOf(payoutsOf(c)));
}

// Adds to the private key the tweak that orderKeysOf() adds to the public one, so the result fits
// the contract's order key, unless editContract changed a member that tweakObject() reads.
PrivateKey SpendFixture::orderKey(std::string_view role) const {
  const auto tweak = hexDecode(digest(tweakObject(contract(), role)));
  Hash32 t{};
  std::copy(tweak->begin(), tweak->end(), t.begin());
  auto key = signingKeyOf(role).tweakAdd(t);
  if (!key) throw std::logic_error("fixture order key out of range");
  return std::move(*key);
}

std::string SpendFixture::orderPublicKey(std::string_view role) const {
  // A buyer who signs for itself has only its public key here.
  if (signsOwnProofs(role)) return orderKeysOf(contract())[std::string(role)];
  return orderKey(role).publicKey().hex();
}

// Returns a PSBT partial signature entry: 02 and the public key as the key, the signature and its
// hash type byte as the value. The digest is computed without building the PSBT, so an
// editInputMap hook can call this without recursing.
SpendMapEntry SpendFixture::partialSignature(std::string_view role) const {
  const PrivateKey key = orderKey(role);
  const auto publicKey = key.publicKey().bytes();
  Bytes entryKey{0x02};
  entryKey.insert(entryKey.end(), publicKey.begin(), publicKey.end());
  Bytes signature = key.signDigest(spendDigest());
  signature.push_back(0x21);
  return {entryKey, signature};
}

// A scenario other than "release" counts as disputed, which makes the market the decider. The
// split gives the seller 100000 of the default 250000.
SpendFixture decidedSpend(const std::string& scenario) {
  SpendFixture f;
  f.scenario = scenario;
  f.disputed = scenario != "release";
  if (scenario == "split-refund") f.sellerAwardSats = 100000;
  return f;
}

}  // namespace zel::test
