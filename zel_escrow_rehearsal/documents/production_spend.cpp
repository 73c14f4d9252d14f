#include "zel_escrow_rehearsal/documents/production_spend.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/documents/production_order_keys.h"
#include "zel_market_escrow_lab/escrow_signer.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

constexpr std::uint64_t kMinNetworkFeeSats = 1000;
constexpr std::uint64_t kDustSats = 546;
constexpr std::size_t kMinReasonUnits = 10;
constexpr std::size_t kMaxReasonUnits = 1000;
constexpr Bytes4 kVersion2 = {0x02, 0x00, 0x00, 0x00};
constexpr Bytes4 kNoLockTime = {0x00, 0x00, 0x00, 0x00};
// Below the maximum, so the lock time stays in force, and above the replacement signal.
constexpr Bytes4 kSequence = {0xfe, 0xff, 0xff, 0xff};

// Who may sign which payout: a plain release needs the buyer and the seller; a disputed payout
// needs the market and the party the decision favours (either party for a split).
struct Scenario {
  bool disputed;
  std::string_view name;
  std::array<std::string_view, 3> signers;  // empty names pad the list
};

constexpr std::array<Scenario, 4> kScenarios{{
    {false, "release", {"buyer", "seller", ""}},
    {true, "release", {"seller", "market", ""}},
    {true, "refund", {"buyer", "market", ""}},
    {true, "split-refund", {"buyer", "seller", "market"}},
}};

void need(bool condition) {
  checks::require(condition, kPayoutMismatch);
}

void exact(const Json& object, std::initializer_list<std::string_view> names) {
  ProductionContractReview::exact(object, names);
}

constexpr checks::MemberReader member(kPayoutMismatch);

// An acceptance time as the funding review takes it. A value past the signed range lies beyond
// every challenge window (they end by 2^53 - 1), so the largest signed value stands for it and
// the funding review refuses it as it would the value itself.
std::int64_t acceptanceTime(const Json& value) {
  need(value.is_number_integer());
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(number, kMax));
  }
  return value.get<std::int64_t>();
}

// A JSON integer from 0 to 4294967295.
std::uint32_t outputIndex(const Json& value) {
  need(value.is_number_integer());
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    need(number <= std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(number);
  }
  const auto number = value.get<std::int64_t>();
  need(number >= 0 && number <= std::numeric_limits<std::uint32_t>::max());
  return static_cast<std::uint32_t>(number);
}

// 10 to 1000 UTF-16 code units without C0 controls or DEL. Those code points are single UTF-8
// bytes that never occur inside a longer sequence, so a byte scan finds exactly them.
void checkReason(const Json& value) {
  need(value.is_string());
  const std::string& reason = value.get_ref<const std::string&>();
  const std::size_t units = utf16Length(reason);
  need(units >= kMinReasonUnits && units <= kMaxReasonUnits);
  need(std::none_of(reason.begin(), reason.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x1f || byte == 0x7f;
  }));
}

const Scenario& scenarioOf(bool disputed, const Json& name) {
  for (const Scenario& scenario : kScenarios) {
    if (scenario.disputed == disputed && checks::textEquals(name, scenario.name)) return scenario;
  }
  checks::fail(kPayoutMismatch);
}

bool maySign(const Scenario& scenario, std::string_view role) {
  return std::find(scenario.signers.begin(), scenario.signers.end(), role) !=
         scenario.signers.end();
}

// The one deposit the payout spends, as the PSBT review takes it. The deposit's members have
// been checked by parse.
EscrowFundingSet fundingSetOf(const Json& deposit) {
  const std::string& txid = deposit.at("txid").get_ref<const std::string&>();
  const std::string outpoint = txid + ":" + std::to_string(outputIndex(deposit.at("vout")));
  return {{outpoint, deposit.at("valueSats").get<std::string>()}};
}

// The funding request one party signed, rebuilt from the authorization: the compact writer over
// the four members in this order, nested objects in the order they were read.
std::string fundingRequestText(std::string_view bundleText, std::string_view termsText,
                               const Json& challenge) {
  std::string text = R"({"schema":"zel-production-funding-request-v1","bundle":)";
  text.append(bundleText).append(R"(,"terms":)").append(termsText);
  text.append(R"(,"challenge":)").append(compactText(challenge)).append("}");
  return text;
}

// Only the unsigned escrow spend with the fields the review needs: no signature, derivation or
// output data from anyone, version 2, no lock time and the one sequence the market uses.
void checkShape(const EscrowPsbt& psbt) {
  need(psbt.inputMaps().size() == 1);
  const PsbtMap& input = psbt.inputMaps().front();
  need(input.size() == 3 && input.contains(kPsbtWitnessUtxo) && input.contains(kPsbtSighashType) &&
       input.contains(kPsbtWitnessScript));
  need(*input.find(kPsbtSighashType) == allUnifiedSighash());
  for (const PsbtMap& output : psbt.outputMaps()) need(output.empty());
  const Transaction& tx = psbt.transaction();
  need(tx.version == kVersion2 && tx.lockTime == kNoLockTime);
  need(tx.inputs.size() == 1 && tx.inputs.front().sequence == kSequence);
}

// The hashes the user copied, the market key and the build, as every funding review needs them.
struct Copied {
  std::string_view contractHash;
  std::string_view fundingTermsHash;
  std::string_view marketPublicKey;
  const BuildSettings& settings;
};

// The request is the one whose hash the user copied.
void checkRequestHash(const Json& request, std::string_view payoutRequestHash) {
  need(ProductionContractReview::hex(Json(std::string(payoutRequestHash))));
  member.equals(request, "requestHash", payoutRequestHash);
  checks::selfHash(request, "requestHash", kPayoutMismatch);
}

// The funding authorization, which never grants spending by itself.
const Json& checkAuthorization(const Json& request) {
  const Json& authorization = member.object(request, "authorization");
  exact(authorization, {"schema", "bundle", "terms", "proofs", "acceptedAt", "spendingAuthorized",
                        "authorizationHash"});
  member.equals(authorization, "schema", "zel-production-funding-authorization-v1");
  member.isFalse(authorization, "spendingAuthorized");
  checks::selfHash(authorization, "authorizationHash", kPayoutMismatch);
  const Json& proofs = member.object(authorization, "proofs");
  const Json& acceptedAt = member.object(authorization, "acceptedAt");
  exact(proofs, {"buyer", "seller", "market"});
  exact(acceptedAt, {"buyer", "seller", "market"});
  return authorization;
}

// Each party consented to exactly these deposit terms when it accepted, and signed.
void checkFundingProofs(const Json& authorization, const Json& contract, const Copied& copied) {
  const Json& proofs = member(authorization, "proofs");
  const Json& acceptedAt = member(authorization, "acceptedAt");
  const std::string bundleText = compactText(member(authorization, "bundle"));
  const std::string termsText = compactText(member(authorization, "terms"));
  for (const std::string_view role : checks::kRoles) {
    const Json& proof = member(proofs, role);
    exact(proof, {"schema", "challenge", "signature"});
    member.equals(proof, "schema", "zel-production-funding-proof-v1");
    const std::int64_t accepted = acceptanceTime(member(acceptedAt, role));
    const Json& challenge = member(proof, "challenge");
    const std::string roleKey = checks::contractKey(contract, role);
    ProductionFundingReview::parse(
        copied.settings, fundingRequestText(bundleText, termsText, challenge), copied.contractHash,
        copied.fundingTermsHash, copied.marketPublicKey, accepted, roleKey, role);
    ProductionFundingReview::verify(roleKey, ProductionFundingReview::messageHash(challenge),
                                    member(proof, "signature"));
  }
}

// The deposit is the contract's escrow output with the contract's amount.
void checkDeposit(const Json& deposit, const Json& contract) {
  exact(deposit, {"txid", "vout", "fundingBlockHash", "valueSats", "scriptPubKey"});
  need(ProductionContractReview::hex(member(deposit, "txid")));
  need(ProductionContractReview::hex(member(deposit, "fundingBlockHash")));
  outputIndex(member(deposit, "vout"));
  need(member(deposit, "valueSats") == member(contract, "totalDepositSats"));
  need(member(deposit, "scriptPubKey") == member(contract, "scriptPubKey"));
}

// What the decision pays: the network fee and each party's amount.
struct Payout {
  std::uint64_t fee;
  std::uint64_t buyerSats;
  std::uint64_t sellerSats;
};

// The decision and its fee, paid from the buyer's reserve; the buyer keeps the unused reserve.
Payout checkDecision(const Json& decision, const Json& contract, std::string_view signerRole) {
  exact(decision, {"scenario", "by", "disputed", "reason", "networkFeeSats", "sellerAwardSats"});
  const Json& disputedValue = member(decision, "disputed");
  need(disputedValue.is_boolean());
  const bool disputed = disputedValue.get<bool>();
  member.equals(decision, "by", disputed ? "market" : "buyer");
  if (!disputed) member.equals(decision, "scenario", "release");
  checkReason(member(decision, "reason"));
  const std::uint64_t price = ProductionContractReview::sats(member(contract, "sellerPriceSats"));
  const std::uint64_t reserve =
      ProductionContractReview::sats(member(contract, "buyerFeeReserveSats"));
  const std::uint64_t fee = ProductionContractReview::sats(member(decision, "networkFeeSats"));
  need(fee >= kMinNetworkFeeSats && fee <= reserve);

  const Scenario& scenario = scenarioOf(disputed, member(decision, "scenario"));
  need(maySign(scenario, signerRole));
  const bool split = scenario.name == "split-refund";
  const Json& award = member(decision, "sellerAwardSats");
  const std::uint64_t sellerSats = split ? ProductionContractReview::sats(award)
                                   : scenario.name == "refund" ? 0
                                                               : price;
  need(sellerSats <= price);
  if (!split) need(award.is_null());
  return {fee, price - sellerSats + reserve - fee, sellerSats};
}

// The payout list, buyer first, to the contract's payout scripts.
Json payoutList(const Payout& payout, const Json& contract) {
  const Json& payoutScripts = member.object(contract, "payoutScripts");
  Json payouts = Json::array();
  std::uint64_t paid = 0;
  const std::array<std::pair<std::string_view, std::uint64_t>, 2> amounts{
      {{"buyer", payout.buyerSats}, {"seller", payout.sellerSats}}};
  for (const auto& [role, amount] : amounts) {
    if (amount == 0) continue;
    need(amount >= kDustSats);
    Json entry = Json::object();
    entry["role"] = std::string(role);
    entry["sats"] = std::to_string(amount);
    entry["scriptPubKey"] = member(payoutScripts, role);
    payouts.push_back(std::move(entry));
    paid += amount;
  }
  need(!payouts.empty());
  need(payout.fee + paid == ProductionContractReview::sats(member(contract, "totalDepositSats")));
  return payouts;
}

// Only canonical PSBT text, so the text the market hashes is the one that is signed.
EscrowPsbt canonicalPsbt(const Json& transaction) {
  const std::string& psbtText =
      member.typed(transaction, "psbt", Json::value_t::string).get_ref<const std::string&>();
  EscrowPsbt psbt = EscrowPsbt::parse(psbtText);
  need(psbt.serialize() == psbtText);
  return psbt;
}

// The escrow spend of exactly this deposit, with exactly the decided fee.
EscrowReviewSummary checkEscrowSpend(const EscrowPsbt& psbt, const Json& contract,
                                     const Json& deposit, std::uint64_t fee) {
  checkShape(psbt);
  const std::string& witnessScript = member.text(contract, "witnessScript");
  EscrowReviewSummary summary =
      psbt.review(fundingSetOf(deposit), static_cast<std::int64_t>(fee), witnessScript);
  need(summary.feeSats == std::to_string(fee));
  return summary;
}

// The request's own copies of the transaction and its id.
void checkTransactionCopies(const Json& transaction, const EscrowPsbt& psbt) {
  const Bytes& unsignedBytes = psbt.unsignedTransaction();
  member.equals(transaction, "unsignedHex", hex(unsignedBytes));
  member.equals(transaction, "txid", transactionId(unsignedBytes));
}

// The transaction pays the payout list, in its order, to the contract's scripts.
void checkPaidOutputs(const EscrowReviewSummary& summary, const Json& payouts) {
  Json paidOutputs = Json::array();
  for (const EscrowOutputSummary& output : summary.outputs) {
    paidOutputs.push_back(Json{{"script", output.script}, {"sats", output.sats}});
  }
  Json expectedOutputs = Json::array();
  for (const Json& entry : payouts) {
    expectedOutputs.push_back(
        Json{{"script", entry.at("scriptPubKey")}, {"sats", entry.at("sats")}});
  }
  need(digest(paidOutputs) == digest(expectedOutputs));
}

}  // namespace

ProductionSpendReview::ProductionSpendReview(Json request, std::string signerRole,
                                             std::string signerPublicKey)
    : request_(std::move(request)),
      signerRole_(std::move(signerRole)),
      signerPublicKey_(std::move(signerPublicKey)) {}

ProductionSpendReview ProductionSpendReview::parse(
    const BuildSettings& settings, std::string_view requestText, std::string_view contractHash,
    std::string_view fundingTermsHash, std::string_view marketPublicKey,
    std::string_view payoutRequestHash, std::string_view signerPublicKey,
    std::string_view signerRole) {
  const Copied copied{contractHash, fundingTermsHash, marketPublicKey, settings};
  // Bound the text before reading it, then the envelope.
  need(requestText.size() <= kSpendRequestMaxLength ||
       utf16Length(requestText) <= kSpendRequestMaxLength);
  Json request = parseJson(requestText);
  if (!request.is_object()) throw TypeFailure("Expected a JSON object.");
  exact(request, {"schema", "authorization", "deposit", "decision", "transaction", "requestHash"});
  member.equals(request, "schema", kSpendRequestSchema);

  checkRequestHash(request, payoutRequestHash);
  const Json& authorization = checkAuthorization(request);
  const Json& contract = member.object(member.object(authorization, "bundle"), "contract");
  member.role(signerRole);
  need(!signerPublicKey.empty() && checks::contractKey(contract, signerRole) == signerPublicKey);
  checkFundingProofs(authorization, contract, copied);

  const Json& deposit = member.object(request, "deposit");
  checkDeposit(deposit, contract);
  const Payout payout = checkDecision(member.object(request, "decision"), contract, signerRole);
  const Json payouts = payoutList(payout, contract);

  const Json& transaction = member.object(request, "transaction");
  exact(transaction, {"unsignedHex", "transactionHash", "txid", "outputs", "psbt"});
  need(digest(member(transaction, "outputs")) == digest(payouts));
  const EscrowPsbt psbt = canonicalPsbt(transaction);
  const EscrowReviewSummary summary = checkEscrowSpend(psbt, contract, deposit, payout.fee);
  member.equals(transaction, "transactionHash", summary.transactionHash);
  checkTransactionCopies(transaction, psbt);
  checkPaidOutputs(summary, payouts);

  return ProductionSpendReview(std::move(request), std::string(signerRole),
                               std::string(signerPublicKey));
}

Json ProductionSpendReview::sign(const PrivateKey& identity, bool confirmed,
                                 bool recoveryVerified) const {
  need(confirmed && recoveryVerified);
  need(identity.publicKey().hex() == signerPublicKey_);

  // parse has checked every member read here.
  const Json& contract = request_.at("authorization").at("bundle").at("contract");
  const Json& transaction = request_.at("transaction");
  const Json& deposit = request_.at("deposit");
  const std::uint64_t fee =
      ProductionContractReview::sats(request_.at("decision").at("networkFeeSats"));

  EscrowPsbt psbt = EscrowPsbt::parse(transaction.at("psbt").get_ref<const std::string&>());
  const PrivateKey orderKey = ProductionOrderKeys::signingKey(contract, signerRole_, identity);
  std::string signedPsbt =
      psbt.sign(transaction.at("transactionHash").get_ref<const std::string&>(),
                fundingSetOf(deposit), static_cast<std::int64_t>(fee), orderKey,
                contract.at("witnessScript").get_ref<const std::string&>());

  Json document = Json::object();
  document["schema"] = kSpendSignedSchema;
  document["orderId"] = contract.at("preflight").at("orderId");
  document["contractHash"] = contract.at("contractHash");
  document["fundingTermsHash"] = request_.at("authorization").at("terms").at("fundingTermsHash");
  document["requestHash"] = request_.at("requestHash");
  document["transactionHash"] = transaction.at("transactionHash");
  document["signerRole"] = signerRole_;
  document["signerPublicKey"] = signerPublicKey_;
  document["orderPublicKey"] = contract.at("orderKeys").at(signerRole_);
  document["psbt"] = std::move(signedPsbt);
  return document;
}

std::string ProductionSpendReview::reviewJson() const {
  const Json& transaction = request_.at("transaction");
  Json display = Json::object();
  display["order"] = request_.at("authorization").at("bundle").at("contract").at("snapshot");
  display["decision"] = request_.at("decision");
  display["deposit"] = request_.at("deposit");
  display["outputs"] = transaction.at("outputs");
  display["transactionHash"] = transaction.at("transactionHash");
  display["replacementAuthorized"] = false;
  return displayText(display);
}

}  // namespace zel
